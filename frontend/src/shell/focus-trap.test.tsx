// Modal layers: Tab stays inside, the page behind is inert, and the focus goes back where it was.
import { act, useState } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, expect, it } from "vitest";
import { ContextMenuHost, useContextMenu } from "./components/ContextMenu";
import { Modal } from "./components/Modal";
import { pushLayer } from "./focus-trap";

const closers: (() => void)[] = [];
afterEach(() => {
  while (closers.length) closers.pop()!();
  document.body.innerHTML = "";
});

function page(html: string) {
  document.body.innerHTML = html;
  return (id: string) => document.getElementById(id) as HTMLElement;
}

function layer(el: HTMLElement) {
  const close = pushLayer(el);
  closers.push(close);
  return () => {
    closers.splice(closers.indexOf(close), 1);
    close();
  };
}

const tab = (shiftKey = false) => {
  const e = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(e);
  return e.defaultPrevented;
};

it.each([
  ["Tab on the last control goes to the first", "c", false, "a"],
  ["Shift+Tab on the first control goes to the last", "a", true, "c"],
  ["Tab with the focus lost to the page comes into the dialog", null, false, "a"],
  ["and Shift+Tab to its last control", null, true, "c"],
])("%s", (_name, from, shift, to) => {
  const $ = page(`<button id="out">out</button>
    <div id="dlg"><button id="a">a</button><button id="b" disabled>b</button><input id="c"></div>`);
  layer($("dlg"));
  if (from) $(from).focus();
  else (document.activeElement as HTMLElement).blur();
  expect(tab(shift)).toBe(true);
  expect(document.activeElement).toBe($(to));
});

it("Tab between controls inside the dialog is left to the page", () => {
  const $ = page(`<div id="dlg"><button id="a">a</button><button id="b">b</button></div>`);
  layer($("dlg"));
  $("a").focus();
  expect(tab()).toBe(false);
});

it("makes the page beside the layer inert and leaves a view's own inert alone when it closes", async () => {
  const $ = page(`<header id="head"><button>New terminal</button></header>
    <main id="main"><section id="hidden" inert></section><section id="shown"><div id="dlg"><button id="ok">OK</button></div><button id="under"></button></section></main>`);
  const close = layer($("dlg"));
  expect(document.activeElement).toBe($("ok"));
  expect(["head", "hidden", "under"].map((id) => $(id).hasAttribute("inert"))).toEqual([true, true, true]);
  expect($("shown").hasAttribute("inert")).toBe(false);
  // A toast that appears while the dialog is open sleeps too.
  const toast = document.createElement("div");
  document.body.append(toast);
  await new Promise((r) => setTimeout(r, 0));
  expect(toast.hasAttribute("inert")).toBe(true);
  close();
  expect(["head", "under"].map((id) => $(id).hasAttribute("inert"))).toEqual([false, false]);
  expect(toast.hasAttribute("inert")).toBe(false);
  expect($("hidden").getAttribute("inert")).toBe("");
});

it("a layer in a hidden view holds nothing until its view is shown", async () => {
  const $ = page(`<button id="strip"></button><section id="view" inert><div id="dlg"><button id="ok"></button></div></section>`);
  $("strip").focus();
  layer($("dlg"));
  expect(document.activeElement).toBe($("strip"));
  expect($("strip").hasAttribute("inert")).toBe(false);
  $("view").removeAttribute("inert");
  await new Promise((r) => setTimeout(r, 0));
  expect($("strip").hasAttribute("inert")).toBe(true);
  expect(document.activeElement).toBe($("ok"));
});

it("closing the top layer gives the focus back to the layer under it, then to the page", () => {
  const $ = page(`<button id="row"></button><div id="one"><button id="a"></button><button id="b"></button></div><div id="two"><button id="x"></button></div>`);
  $("row").focus();
  const closeOne = layer($("one"));
  $("b").focus();
  const closeTwo = layer($("two"));
  expect(document.activeElement).toBe($("x"));
  expect($("one").hasAttribute("inert")).toBe(true);
  tab();
  expect(document.activeElement).toBe($("x"));
  closeTwo();
  expect(document.activeElement).toBe($("b"));
  closeOne();
  expect(document.activeElement).toBe($("row"));
});

it("a layer shown while nothing had the focus gives it to the view in front as it goes", () => {
  const $ = page(
    `<section data-tab-content="t1" aria-hidden="true" inert><button id="hidden"></button></section>` +
      `<section data-tab-content="home" aria-hidden="false"><button id="view"></button></section><div id="lock"><input id="pw"></div>`,
  );
  const close = layer($("lock"));
  expect(document.activeElement).toBe($("pw"));
  $("lock").remove();
  close();
  expect(document.activeElement).toBe($("view"));
});

it("a dialog opened from a menu item returns the focus to the row the menu was opened on", () => {
  const $ = page(`<button id="row"></button><div id="menu"><button id="rename"></button></div>`);
  $("row").focus();
  const closeMenu = layer($("menu"));
  expect(document.activeElement).toBe($("rename"));
  // The item closes the menu and opens the dialog in one step: the dialog's field takes the focus
  // before either layer hears of it, and the menu's DOM is gone.
  document.body.insertAdjacentHTML("beforeend", '<div id="dlg"><input id="name"></div>');
  $("name").focus();
  $("menu").remove();
  closeMenu();
  const closeDialog = layer($("dlg"));
  closeDialog();
  expect(document.activeElement).toBe($("row"));
});

function Harness() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button id="opener" onClick={() => setOpen(true)}>
        Rename
      </button>
      <Modal open={open} onClose={() => setOpen(false)} title="Rename">
        <input id="field" autoFocus />
      </Modal>
    </>
  );
}

it("a dialog whose field takes the focus as it mounts gives it back to the opener on Escape", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  const root = createRoot(document.getElementById("root")!);
  closers.push(() => act(() => root.unmount()));
  await act(async () => root.render(<Harness />));
  const opener = document.getElementById("opener")!;
  opener.focus();
  await act(async () => opener.click());
  expect(document.activeElement?.id).toBe("field");
  expect(opener.closest("[inert]")).not.toBeNull();
  await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect(document.querySelector('[role="dialog"]')).toBeNull();
  expect(document.activeElement).toBe(opener);
  expect(opener.closest("[inert]")).toBeNull();
});

function MenuHarness() {
  const [open, setOpen] = useState(false);
  return (
    <>
      {/* The view the row and its dialog belong to: inert while the menu is open. */}
      <section>
        <button id="row" onClick={() => useContextMenu.getState().open(0, 0, [{ label: "Rename", onSelect: () => setOpen(true) }])}>
          row
        </button>
        <Modal open={open} onClose={() => setOpen(false)} title="Rename">
          <input id="field" autoFocus />
        </Modal>
      </section>
      <ContextMenuHost />
    </>
  );
}

it("a dialog opened from a menu item has its own first focus, not the page behind the menu's", async () => {
  document.body.innerHTML = '<div id="root"></div>';
  const root = createRoot(document.getElementById("root")!);
  closers.push(() => act(() => root.unmount()));
  await act(async () => root.render(<MenuHarness />));
  const row = document.getElementById("row")!;
  row.focus();
  await act(async () => row.click());
  expect(document.activeElement?.getAttribute("role")).toBe("menuitem");
  await act(async () => (document.activeElement as HTMLElement).click());
  expect(document.activeElement?.id).toBe("field");
  await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
  expect(document.activeElement).toBe(row);
});
