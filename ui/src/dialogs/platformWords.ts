// Shortcut labels and the file manager's name as this platform writes them:
// Command and its signs on Apple systems, Ctrl and words elsewhere.
/** Command is the modifier on Apple systems, Control elsewhere. */
export function isApplePlatform(platform: string, userAgent: string): boolean {
  return /mac|iphone|ipad|ipod/i.test(platform) || /mac|iphone|ipad|ipod/i.test(userAgent);
}

export function onApplePlatform(): boolean {
  return typeof navigator !== 'undefined' && isApplePlatform(navigator.platform ?? '', navigator.userAgent ?? '');
}

/** "⌘F" / "⇧⌘Z" on Apple systems, "Ctrl+F" / "Ctrl+Shift+Z" elsewhere. */
export function shortcutLabel(key: string, shift = false, apple = onApplePlatform()): string {
  if (apple) return `${shift ? '\u21e7' : ''}\u2318${key}`;
  return `Ctrl+${shift ? 'Shift+' : ''}${key}`;
}

/** The button that shows a written file in its folder. */
export function revealLabel(apple = onApplePlatform()): string {
  return apple ? 'Show in Finder' : 'Show in Files';
}
