// Small helpers for mounting a view in happy-dom and acting on it as a user would.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { ReactElement } from "react";

let root: Root | null = null;

export async function mount(el: ReactElement): Promise<HTMLElement> {
  document.body.innerHTML = '<div id="root"></div>';
  const host = document.getElementById("root")!;
  root = createRoot(host);
  await act(async () => root!.render(el));
  return host;
}

export function unmount(): void {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
}

export const flush = () => act(async () => undefined);

export function byText(text: string, selector = "button"): HTMLElement {
  const el = [...document.querySelectorAll<HTMLElement>(selector)].find((e) => e.textContent?.trim() === text);
  if (!el) throw new Error(`no ${selector} reading "${text}"`);
  return el;
}

export async function click(el: Element): Promise<void> {
  await act(async () => {
    (el as HTMLElement).click();
  });
}

/** Types into an input or text area the way React hears it. */
export async function typeInto(el: Element, value: string): Promise<void> {
  await act(async () => {
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

export async function keyDown(el: Element, init: KeyboardEventInit): Promise<void> {
  await act(async () => {
    el.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });
}

export async function rightClick(el: Element): Promise<void> {
  await act(async () => {
    el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
  });
}
