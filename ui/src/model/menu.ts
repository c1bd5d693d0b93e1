// One entry of a menu the window shows ("More", the page area's context menu);
// features hand theirs in, the window draws them.
export interface MenuEntry {
  label: string;
  onChoose: () => void;
  disabled?: boolean;
  checked?: boolean;
  title?: string;
}
