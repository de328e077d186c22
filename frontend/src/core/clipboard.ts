// Text to the clipboard, one way for the whole page.
import { invoke } from "./bridge";
import { isLinux } from "./platform";

/** Puts text on the clipboard; rejects with the reason when it cannot. */
export async function copyText(text: string): Promise<void> {
  if (isLinux()) {
    await invoke("clipboard_write", { text });
    return;
  }
  if (!navigator.clipboard) throw "the clipboard is not available";
  await navigator.clipboard.writeText(text);
}
