// The current window through the host's window plugin. Failures are ignored by callers that say so.
import { invoke, listen, type PluginCommand, type Unlisten } from "./bridge";

type WindowCommand = PluginCommand extends infer C ? (C extends `plugin:window|${infer N}` ? N : never) : never;

const call = <T = unknown>(cmd: WindowCommand, args: Record<string, unknown> = {}) =>
  invoke<T>(`plugin:window|${cmd}`, { label: "main", ...args });

export const appWindow = {
  minimize: () => call("minimize"),
  maximize: () => call("maximize"),
  unmaximize: () => call("unmaximize"),
  isMaximized: () => call<boolean>("is_maximized"),
  close: () => call("close"),
  destroy: () => call("destroy"),
  setTitle: (value: string) => call("set_title", { value }),
  /** Whether text carets blink (the desktop's setting) or stay still while a hidden field has the keyboard. */
  setCaretBlinks: (blinks: boolean) => call("internal_caret_blinks", { blinks }),
  onResized: (cb: () => void): Promise<Unlisten> => listen("zorvyn://resized", () => cb()),
  onCloseRequested: (cb: () => void): Promise<Unlisten> => listen("zorvyn://close-requested", () => cb()),
  onFocusChanged: (cb: (focused: boolean) => void): Promise<Unlisten> =>
    Promise.all([listen("zorvyn://focus", () => cb(true)), listen("zorvyn://blur", () => cb(false))]).then(
      ([a, b]) =>
        () => {
          a();
          b();
        },
    ),
};

export function openUrl(url: string): Promise<unknown> {
  return invoke("plugin:opener|open_url", { url });
}

/** Opens an address in the system's browser through the program's own command. */
export const openExternalUrl = (url: string): Promise<unknown> => invoke("open_url", { url });

/** Shows the file or folder in the system's file manager. */
export const revealInFileManager = (path: string): Promise<unknown> => invoke("plugin:opener|reveal_item_in_dir", { paths: [path] });

/** Turns the application menu's items on or off (off while the vault is locked). */
export const setMenuEnabled = (enabled: boolean): Promise<unknown> => invoke("set_menu_enabled", { enabled });

export { errorText } from "./error-text";
