// The title bar, which is also the tab bar: Home, the tab strip, the buttons and the window controls.
import { useEffect, useRef, useState } from "react";
import { ChevronDown, Plus, ScrollText, Settings, X } from "lucide-react";
import { isMac } from "../core/platform";
import { useCloseFlow } from "./close-flow";
import { openContextMenu, openContextMenuAt, type MenuItem } from "./components/ContextMenu";
import { useOutsidePress, useStripEdges } from "./components/strip";
import { TabIcon } from "./tab-icons";
import { TERMINAL_MODES, terminalSessionId, useTabStore, type Tab } from "./tab-store";
import { WindowControls } from "./WindowControls";
import { useShellUi } from "./shell-ui";
import { useRovingList } from "./roving";
import { focusActiveView } from "./TabHost";
import { dropTab, shellParts, tabHooks, trackTabDrag } from "./tab-views";

const DRAG_START_PX = 6;

export function tabMenuItems(tab: Tab): MenuItem[] {
  const store = useTabStore.getState();
  const flow = useCloseFlow.getState();
  const others = store.tabs.filter((t) => t.id !== "home" && t.id !== tab.id);
  const index = store.tabs.findIndex((t) => t.id === tab.id);
  const right = store.tabs.slice(index + 1).filter((t) => t.id !== "home");
  const items: MenuItem[] = [{ label: "New Tab", onSelect: () => void store.addNewTab() }];
  if (TERMINAL_MODES.has(tab.mode)) items.push({ label: "Reconnect", onSelect: () => store.requestReconnect(terminalSessionId(tab)) });
  const hooks = tabHooks(tab.mode);
  for (const h of hooks) items.push(...(h.menuItems?.(tab) ?? []));
  items.push(
    { type: "separator" },
    // A workspace closes its open file, diff or graph view first.
    { label: "Close Tab", onSelect: () => hooks.some((h) => h.closeInner?.(tab)) || flow.requestClose(tab.id) },
    { label: "Close Other Tabs", disabled: others.length === 0, onSelect: () => flow.requestCloseMany(others.map((t) => t.id)) },
    { label: "Close Tabs to the Right", disabled: right.length === 0, onSelect: () => flow.requestCloseMany(right.map((t) => t.id)) },
  );
  return items;
}

function TabButton({
  tab,
  active,
  onPointerDownTab,
  dragging,
  stopProps,
}: {
  tab: Tab;
  active: boolean;
  onPointerDownTab: (e: React.PointerEvent, tab: Tab) => void;
  dragging: boolean;
  stopProps: { tabIndex: number; "data-roving-key": string };
}) {
  const requestClose = useCloseFlow((s) => s.requestClose);
  return (
    <div
      role="tab"
      aria-selected={active}
      data-tab-id={tab.id}
      {...stopProps}
      title={tab.title}
      // A click leaves the focus to the view it shows (a terminal takes it); the keyboard reaches
      // the tabs through the strip's tab stop.
      onMouseDown={(e) => e.preventDefault()}
      onPointerDown={(e) => e.button === 0 && onPointerDownTab(e, tab)}
      onContextMenu={(e) => openContextMenu(e, tabMenuItems(tab))}
      className={`group relative flex h-[30px] max-w-52 min-w-28 shrink-0 cursor-default items-center gap-2 rounded-md px-2.5 text-xs ${
        active ? "bg-tab-bg text-text-strong" : "text-text-muted hover:bg-tab-hover hover:text-text"
      } ${dragging ? "opacity-40" : ""}`}
    >
      <TabIcon mode={tab.mode} size={13} />
      <span key={tab.title} className="title-fade flex-1 truncate">
        {tab.title}
      </span>
      <button
        type="button"
        aria-label={`Close ${tab.title}`}
        title={`Close ${tab.title}`}
        tabIndex={-1}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={() => requestClose(tab.id)}
        className={`rounded p-0.5 hover:bg-card-hi ${active ? "visible" : "invisible group-hover:visible"}`}
      >
        <X size={12} />
      </button>
      {active && <span className="absolute inset-x-2 -bottom-[4px] h-[2px] rounded bg-tab-active-indicator" />}
    </div>
  );
}

export function Header() {
  const tabs = useTabStore((s) => s.tabs);
  const activeTabId = useTabStore((s) => s.activeTabId);
  const setActiveTab = useTabStore((s) => s.setActiveTab);
  const addNewTab = useTabStore((s) => s.addNewTab);
  const openSettingsTab = useTabStore((s) => s.openSettingsTab);
  const toggleSnippets = useShellUi((s) => s.toggleSnippets);
  const { ref: strip, edges: fades, measure } = useStripEdges<HTMLDivElement>(tabs);
  const [moreOpen, setMoreOpen] = useState(false);
  const [drag, setDrag] = useState<{ tab: Tab; x: number; y: number; active: boolean } | null>(null);
  const others = tabs.filter((t) => t.id !== "home");
  const activeTab = tabs.find((t) => t.id === activeTabId);
  // The strip is one tab stop: the arrows, Home and End switch tabs; Enter goes into the tab's view.
  const roving = useRovingList<HTMLElement>({
    items: tabs.map((t) => ({ key: t.id })),
    current: activeTabId,
    orientation: "horizontal",
    onFocusItem: setActiveTab,
    onOpen: () => focusActiveView(),
    onMenu: (id, el) => {
      const tab = tabs.find((t) => t.id === id);
      if (tab && tab.id !== "home") openContextMenuAt(el, tabMenuItems(tab));
    },
  });

  // Only a change of the active tab scrolls: at mount there is nothing to bring into view, and asking
  // would lay the page out while it is still being built.
  const shownTab = useRef(activeTabId);
  useEffect(() => {
    if (shownTab.current === activeTabId) return;
    shownTab.current = activeTabId;
    const el = strip.current?.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(activeTabId)}"]`);
    el?.scrollIntoView?.({ behavior: "smooth", inline: "nearest", block: "nearest" });
  }, [activeTabId, strip]);

  // Pressing activates; moving 6 px starts a drag; dropping over another tab moves it there.
  const onPointerDownTab = (e: React.PointerEvent, tab: Tab) => {
    const before = useTabStore.getState().activeTabId;
    setActiveTab(tab.id);
    const start = { x: e.clientX, y: e.clientY };
    let state = { tab, x: e.clientX, y: e.clientY, active: false };
    let frame = 0;
    const move = (ev: PointerEvent) => {
      if (!state.active && Math.hypot(ev.clientX - start.x, ev.clientY - start.y) < DRAG_START_PX) return;
      // A drag shows what was in front before the press again, so the tab can be dropped onto
      // that view's terminals.
      if (!state.active && before !== tab.id) setActiveTab(before);
      state = { tab, x: ev.clientX, y: ev.clientY, active: true };
      setDrag(state);
      // The workspace tracker shows where the tab would join a terminal, once per frame.
      if (!frame)
        frame = requestAnimationFrame(() => {
          frame = 0;
          trackTabDrag(tab.id, state.x, state.y);
        });
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      if (frame) cancelAnimationFrame(frame);
      if (state.active && !dropTab(tab.id, ev.clientX, ev.clientY)) {
        const target = document.elementFromPoint(ev.clientX, ev.clientY)?.closest<HTMLElement>("[data-tab-id]");
        const targetId = target?.dataset.tabId;
        if (targetId) useTabStore.getState().reorderTabs(tab.id, targetId);
        setActiveTab(tab.id);
      }
      setDrag(null);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const isTerminal = activeTab && TERMINAL_MODES.has(activeTab.mode);
  return (
    <header
      ref={roving.containerRef}
      onKeyDown={roving.onKeyDown}
      data-zorvyn-drag-region="deep"
      data-testid="tab-strip"
      className="relative flex h-[38px] shrink-0 items-center gap-1 bg-tab-strip pl-1.5 select-none"
    >
      <div
        role="tab"
        {...roving.itemProps("home")}
        aria-selected={activeTabId === "home"}
        data-tab-id="home"
        onMouseDown={(e) => e.preventDefault()}
        onPointerDown={(e) => e.button === 0 && setActiveTab("home")}
        className={`flex h-[30px] shrink-0 items-center gap-2 rounded-md px-2.5 text-xs font-medium ${
          activeTabId === "home" ? "bg-tab-bg text-text-strong" : "text-text-muted hover:bg-tab-hover hover:text-text"
        }`}
      >
        <span className="flex h-4 w-4 items-center justify-center rounded bg-accent text-[10px] font-bold text-accent-ink">Z</span>
        Home
      </div>
      <div className="relative flex min-w-0 flex-1 items-center">
        <div ref={strip} onScroll={measure} className="no-scrollbar flex min-w-0 items-center gap-1 overflow-x-auto" role="tablist">
          {others.map((t) => (
            <TabButton key={t.id} tab={t} active={t.id === activeTabId} onPointerDownTab={onPointerDownTab} dragging={drag?.tab.id === t.id && drag.active} stopProps={roving.itemProps(t.id)} />
          ))}
        </div>
        {fades.left && <div className="pointer-events-none absolute inset-y-0 left-0 w-6 bg-gradient-to-r from-tab-strip to-transparent" />}
        {fades.right && <div className="pointer-events-none absolute inset-y-0 right-0 w-6 bg-gradient-to-l from-tab-strip to-transparent" />}
        {!fades.overflow && (
          <button
            type="button"
            aria-label="New terminal"
            title="New terminal"
            onClick={() => void addNewTab()}
            className="ml-1 flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-text-muted hover:bg-tab-new-hover hover:text-text"
          >
            <Plus size={15} />
          </button>
        )}
      </div>
      <div className="flex h-full shrink-0 items-center gap-1">
        {fades.overflow && (
          <div className="relative">
            <HeaderButton label="More tabs" title="More tabs" onClick={() => setMoreOpen((o) => !o)}>
              <ChevronDown size={15} />
            </HeaderButton>
            {moreOpen && <MoreTabs onClose={() => setMoreOpen(false)} />}
          </div>
        )}
        {shellParts("header").map((Part, i) => (
          <Part key={i} />
        ))}
        {/* Two buttons, not one relabelled: the toggle leaves with its terminal tab and takes the focus
            with it, so the view put in front gets the keyboard rather than Open Settings. */}
        {isTerminal ? (
          <HeaderButton key="snippets" label="Toggle snippet sidebar" title="Snippets" onClick={toggleSnippets}>
            <ScrollText size={15} />
          </HeaderButton>
        ) : (
          <HeaderButton key="settings" label="Open Settings" title="Settings" onClick={openSettingsTab}>
            <Settings size={15} />
          </HeaderButton>
        )}
        {!isMac() && <WindowControls />}
      </div>
      {drag?.active && (
        <div
          className="pointer-events-none fixed z-[80] flex items-center gap-2 rounded-md border border-line bg-elev px-2.5 py-1 text-xs text-text shadow-lg"
          style={{ left: drag.x + 8, top: drag.y + 8 }}
        >
          <TabIcon mode={drag.tab.mode} size={13} />
          {drag.tab.title}
        </div>
      )}
    </header>
  );
}

function HeaderButton({
  label,
  title,
  onClick,
  children,
}: {
  label: string;
  title: string;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={title}
      onClick={onClick}
      className="flex h-7 w-7 items-center justify-center rounded-md text-text-muted hover:bg-tab-hover hover:text-text"
    >
      {children}
    </button>
  );
}

function MoreTabs({ onClose }: { onClose: () => void }) {
  const tabs = useTabStore((s) => s.tabs).filter((t) => t.id !== "home");
  const activeTabId = useTabStore((s) => s.activeTabId);
  const box = useRef<HTMLDivElement>(null);
  useOutsidePress(box, true, onClose, true);
  const store = useTabStore.getState();
  return (
    <div ref={box} role="menu" className="absolute right-0 top-8 z-[60] max-h-96 w-64 overflow-y-auto rounded-lg border border-line bg-elev py-1 text-sm shadow-xl">
      <button
        type="button"
        className="flex w-full items-center gap-2 px-3 py-1.5 text-left hover:bg-card-hi"
        onClick={() => {
          onClose();
          void store.addNewTab();
        }}
      >
        <Plus size={13} /> New terminal
      </button>
      <div className="my-1 h-px bg-line" />
      {tabs.map((t) => (
        <div
          key={t.id}
          role="menuitem"
          tabIndex={-1}
          onClick={() => {
            store.setActiveTab(t.id);
            onClose();
          }}
          onContextMenu={(e) => openContextMenu(e, tabMenuItems(t))}
          className={`flex items-center gap-2 px-3 py-1.5 hover:bg-card-hi ${t.id === activeTabId ? "bg-accent-dim text-text-strong" : ""}`}
        >
          <TabIcon mode={t.mode} size={13} />
          <span className="flex-1 truncate">{t.title}</span>
          <button
            type="button"
            aria-label={`Close ${t.title}`}
            onClick={(e) => {
              e.stopPropagation();
              useCloseFlow.getState().requestClose(t.id);
            }}
            className="rounded px-1 text-text-subtle hover:text-text"
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
