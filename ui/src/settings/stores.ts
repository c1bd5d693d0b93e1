// The user's preferences in the webview's local storage, one "veskar." key
// per setting. Every read has a default: a missing, malformed or unreadable
// value, or storage that throws (disabled, full), never breaks the interface.
import { useSyncExternalStore } from 'react';
import { setAcceptInApp } from '../bridge/core';

function readKey(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeKey(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    // The value is simply not remembered; only the console hears of it.
    console.warn(`could not store ${key}:`, error);
  }
}

export interface BooleanStore {
  readonly key: string;
  readonly fallback: boolean;
  read(): boolean;
  write(value: boolean): void;
}

export interface ObservableStore<T> {
  read(): T;
  write(value: T): void;
  /** Calls |listener| with each written value; answers the function that stops it. */
  subscribe(listener: (value: T) => void): () => void;
}

function booleanStore(key: string, fallback: boolean): BooleanStore {
  return {
    key,
    fallback,
    read() {
      const stored = readKey(key);
      // Only the exact texts count: "TRUE" or "1" is malformed, hence the default.
      if (stored === 'true') return true;
      if (stored === 'false') return false;
      return fallback;
    },
    write(value) {
      writeKey(key, value ? 'true' : 'false');
    },
  };
}

function observable(store: BooleanStore, afterWrite?: (value: boolean) => void): BooleanStore & ObservableStore<boolean> {
  const listeners = new Set<(value: boolean) => void>();
  return {
    ...store,
    read: store.read,
    write(value) {
      store.write(value);
      afterWrite?.(value);
      for (const listener of [...listeners]) listener(value);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** Opening a PDF goes straight to the editor, the Check running behind it. */
export const alwaysOpenInEdit = observable(booleanStore('veskar.alwaysOpenInEdit', true));
/** Redacted scanned pages get an invisible recognised-text layer. */
export const searchableOutput = observable(booleanStore('veskar.searchableOutput', true));
/** "Timestamp proof" is on for new redactions. */
export const anchorProof = booleanStore('veskar.anchorProof', false);
/** Redaction keeps the document's Info and XMP metadata. */
export const preserveMetadata = booleanStore('veskar.preserveMetadata', false);
/** AI proposals are held for the user's decision; mirrored into the core. */
export const acceptInApp = observable(booleanStore('veskar.acceptInApp', true), (value) => {
  pushAcceptInApp(value);
});

function pushAcceptInApp(value: boolean): void {
  // The core's switch stays where it was; the interface's own value is kept.
  setAcceptInApp(value).catch((error: unknown) => console.warn('could not pass the proposals switch to the core:', error));
}

/** Once at start: the core's switch (initially on) follows the user's last choice. */
export function pushStoredAcceptInApp(): void {
  pushAcceptInApp(acceptInApp.read());
}

export const DEFAULT_OUTPUT_NAME_TEMPLATE = '{name}.redacted';
const TEMPLATE_KEY = 'veskar.outputNameTemplate';

export const outputNameTemplate = {
  read(): string {
    const stored = readKey(TEMPLATE_KEY);
    return stored === null || stored.trim() === '' ? DEFAULT_OUTPUT_NAME_TEMPLATE : stored;
  },
  /** The text as typed, for the field that edits it; before any typing, the template in use. */
  readRaw(): string {
    return readKey(TEMPLATE_KEY) ?? DEFAULT_OUTPUT_NAME_TEMPLATE;
  },
  write(value: string): void {
    writeKey(TEMPLATE_KEY, value);
  },
};

/** A component's view of an observable store: re-rendered on every write. */
export function useStore<T>(store: ObservableStore<T>): T {
  return useSyncExternalStore((notify) => store.subscribe(() => notify()), store.read);
}
