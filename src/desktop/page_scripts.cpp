#include "desktop/page_scripts.h"

#include <nlohmann/json.hpp>

namespace zorvyn::desktop {
namespace {

// Requests go out as {"k": key, "c": command, "a": args}; the host replies with the compact JSON
// {"ok": true, "r": result} or {"ok": false, "e": text}. Events arrive in batches through __emit.
// `automation` tells the page that a test driver controls the window (its test hooks are wanted),
// `gpu` whether WebGL draws on a GPU (the page cannot tell: WebKit hides the renderer's name),
// `missingFonts` the families of its font stacks the system cannot draw, `fontNames` those it draws
// with a font of another name, mapped to that name (both frozen; null when unknown).
constexpr std::string_view kBridge = R"JS((() => {
  if (window.__ZORVYN_IPC__) return;
  const KEY = __KEY__;
  const AUTOMATION = __AUTOMATION__;
  const GPU = __GPU__;
  const MISSING_FONTS = __MISSING_FONTS__;
  const FONT_NAMES = __FONT_NAMES__;
  const handler = window.webkit.messageHandlers.zorvyn;
  const listeners = new Map();
  let nextId = 1;
  const call = (cmd, args) =>
    handler.postMessage(JSON.stringify({ k: KEY, c: cmd, a: args === undefined ? {} : args })).then(
      (reply) => {
        const r = JSON.parse(reply);
        if (r.ok) return r.r;
        throw r.e;
      },
      (err) => {
        throw String(err && err.message ? err.message : err);
      });
  const invoke = (cmd, args) => {
    try {
      return call(cmd, args);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
  };
  const listen = (event, cb) => {
    let m = listeners.get(event);
    const first = !m;
    if (first) listeners.set(event, (m = new Map()));
    const id = nextId++;
    m.set(id, cb);
    const unlisten = () => {
      const cur = listeners.get(event);
      if (!cur || !cur.delete(id)) return;
      if (cur.size === 0) {
        listeners.delete(event);
        invoke("plugin:event|unlisten", { event }).catch(() => {});
      }
    };
    return (first ? invoke("plugin:event|listen", { event }) : Promise.resolve()).then(() => unlisten);
  };
  // A batch holds `count` events by position: {n: event, t: text} or {n: event, j: payload as JSON}.
  const deliver = (batch, count) => {
    for (let i = 0; i < count; i++) {
      const e = batch[i];
      const event = e.n;
      const m = listeners.get(event);
      if (!m) continue;
      const payload = e.t !== undefined ? e.t : JSON.parse(e.j);
      for (const cb of [...m.values()]) {
        try {
          cb({ event, payload });
        } catch (e) {
          console.error(e);
        }
      }
    }
  };
  Object.defineProperty(window, "__ZORVYN_IPC__", {
    value: Object.freeze({ invoke, listen, automation: AUTOMATION, gpu: GPU, missingFonts: MISSING_FONTS, fontNames: FONT_NAMES, __emit: deliver }),
    configurable: false,
    writable: false,
  });
})();
)JS";

constexpr std::string_view kDragRegion = R"JS((() => {
  const ATTR = "data-zorvyn-drag-region";
  const CLICKABLE = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"]);
  const ROLES = new Set(["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"]);
  const clickable = (el) =>
    CLICKABLE.has(el.tagName) ||
    (el.isContentEditable && el.getAttribute("contenteditable") !== "false") ||
    (el.hasAttribute("tabindex") && el.getAttribute("tabindex") !== "-1") ||
    ROLES.has(el.getAttribute("role"));
  const shouldDrag = (e) => {
    for (const el of e.composedPath()) {
      if (!(el instanceof Element)) continue;
      if (!el.hasAttribute(ATTR)) {
        if (clickable(el)) return false;
        continue;
      }
      const v = el.getAttribute(ATTR);
      if (v === "false") return false;
      if (v === "deep") return true;
      if (v === "" || v === "true") return el === e.target;
    }
    return false;
  };
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2) || !shouldDrag(e)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const ipc = window.__ZORVYN_IPC__;
    if (!ipc) return;
    ipc.invoke(e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging",
               { label: "main" }).catch(() => {});
  }, true);
})();
)JS";

constexpr std::string_view kExternalLinks = R"JS((() => {
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof Element && el.tagName === "A");
    if (!a || !a.href) return;
    if (a.target !== "_blank" && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try {
      url = new URL(a.href, location.href);
    } catch {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    const ipc = window.__ZORVYN_IPC__;
    if (ipc) ipc.invoke("plugin:opener|open_url", { url: url.href }).catch(() => {});
  });
})();
)JS";

}  // namespace

std::string bridge_script(std::string_view invoke_key, const PageHints& hints) {
  std::string s(kBridge);
  const auto replace = [&](std::string_view marker, const std::string& value) {
    s.replace(s.find(marker), marker.size(), value);
  };
  replace("__KEY__", nlohmann::json(std::string(invoke_key)).dump());
  replace("__AUTOMATION__", hints.automation ? "true" : "false");
  replace("__GPU__", hints.gpu ? "true" : "false");
  std::string missing = "null";
  std::string names = "null";
  if (hints.fonts) {
    nlohmann::json drawn_as = nlohmann::json::object();
    for (const auto& [family, font] : hints.fonts->drawn_as) drawn_as[family] = font;
    missing = "Object.freeze(" + nlohmann::json(hints.fonts->missing).dump() + ")";
    names = "Object.freeze(" + drawn_as.dump() + ")";
  }
  replace("__MISSING_FONTS__", missing);
  replace("__FONT_NAMES__", names);
  return s;
}

std::span<const std::string_view> page_font_families() {
  // The families of frontend/src/core/fonts.ts and of the style sheets' stacks (a front-end test
  // keeps the lists in step).
  static constexpr std::string_view kFamilies[] = {
      "Inter",          "Arial", "JetBrains Mono", "Fira Code", "Cascadia Code",   "ui-monospace",
      "SFMono-Regular", "Menlo", "Monaco",         "Consolas",  "Noto Color Emoji"};
  return kFamilies;
}

std::string_view drag_region_script() { return kDragRegion; }
std::string_view external_links_script() { return kExternalLinks; }

}  // namespace zorvyn::desktop
