// The content of a "db-client" tab: the explorer on the left, the strip of sub-tabs (tables, query
// editors, table creators) and the active one's view on the right.
import { useEffect, useMemo, useRef, useState } from "react";
import { ChevronDown, Database, PlusSquare, Table2, TerminalSquare, X } from "lucide-react";
import { isMac } from "../core/platform";
import { useOutsidePress, useStripEdges } from "../shell/components/strip";
import { focusMainControl } from "../shell/focus-trap";
import { registerShortcutHandler } from "../shell/global-keys";
import { useRovingList } from "../shell/roving";
import { comboMatches } from "../shell/shortcuts";
import { useTabStore, type DbSubTab } from "../shell/tab-store";
import type { TabViewProps } from "../shell/tab-views";
import { CreateTableEditor } from "./CreateTableEditor";
import { DatabaseExplorer, focusExplorerTree } from "./DatabaseExplorer";
import { DatabaseSearchPalette } from "./DatabaseSearchPalette";
import { createExplorerStore } from "./explorer";
import { QueryEditor } from "./QueryEditor";
import { TableGrid } from "./TableGrid";

const NO_SUB_TABS: DbSubTab[] = [];

function subTabIcon(type: DbSubTab["type"]) {
  if (type === "query") return <TerminalSquare size={12} />;
  if (type === "create_table") return <PlusSquare size={12} />;
  return <Table2 size={12} />;
}

/** A sub-tab's close button; the press does not also choose the sub-tab. */
function CloseSubTab({ onClose, className = "" }: { onClose: (focused: boolean) => void; className?: string }) {
  return (
    <button
      type="button"
      aria-label="Close tab"
      title="Close tab"
      onClick={(e) => {
        e.stopPropagation();
        onClose(e.currentTarget === document.activeElement);
      }}
      className={`rounded p-0.5 text-text-subtle hover:text-text ${className}`}
    >
      <X size={11} />
    </button>
  );
}

function SubTabStrip(props: { tabId: string; subTabs: DbSubTab[]; activeId: string | undefined }) {
  const { tabId, subTabs, activeId } = props;
  const { ref: strip, edges, measure } = useStripEdges<HTMLDivElement>(subTabs);
  const [listOpen, setListOpen] = useState(false);
  const listBox = useRef<HTMLDivElement>(null);
  const store = useTabStore.getState();

  useEffect(() => {
    strip.current?.querySelector(`[data-subtab="${activeId}"]`)?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [strip, activeId]);
  useOutsidePress(listBox, listOpen, () => setListOpen(false));

  // The strip is one tab stop: the arrows, Home and End show the sub-tab reached; Enter goes into it.
  const roving = useRovingList({
    items: subTabs.map((t) => ({ key: t.id })),
    current: activeId ?? null,
    orientation: "horizontal",
    onFocusItem: (id) => store.setDbActiveSubTab(tabId, id),
    onOpen: () => focusMainControl(strip.current?.closest("[data-view]")?.querySelector("[data-subtab-view]")),
  });

  const close = (id: string, focused = false) => {
    const view = strip.current?.closest("[data-view]");
    // The pressed button goes with its sub-tab: the close button that takes its place (the last
    // one's) gets the focus first, or the explorer's tree once none is left, so the strip's own
    // recovery does not put it back on the sub-tab shown.
    if (focused) {
      const buttons = [...(view?.querySelectorAll<HTMLElement>('[role="tablist"] button[aria-label="Close tab"]') ?? [])];
      const at = subTabs.findIndex((t) => t.id === id);
      const next = buttons[at + 1] ?? buttons[at - 1];
      if (next) next.focus();
      else focusExplorerTree(view);
    }
    useTabStore.getState().closeDbSubTab(tabId, id);
  };
  return (
    <div ref={roving.containerRef} onKeyDown={roving.onKeyDown} className="relative flex h-9 shrink-0 items-stretch border-b border-line bg-panel">
      <div ref={strip} onScroll={measure} className="flex min-w-0 flex-1 items-stretch overflow-x-auto [scrollbar-width:none] [&::-webkit-scrollbar]:hidden" role="tablist">
        {subTabs.map((t) => {
          const on = t.id === activeId;
          return (
            <div
              key={t.id}
              role="tab"
              aria-selected={on}
              {...roving.itemProps(t.id)}
              data-subtab={t.id}
              data-testid={`subtab-${t.title}`}
              // A click leaves the focus where it was, as on the window's strip; a close button
              // still takes it, so its hand-off to the next one works by the pointer too.
              onMouseDown={(e) => (e.target as Element).closest("button") || e.preventDefault()}
              onClick={() => store.setDbActiveSubTab(tabId, t.id)}
              className={`group flex max-w-56 shrink-0 cursor-pointer items-center gap-1.5 border-r border-line px-3 text-xs ${
                on ? "bg-bg text-text-strong" : "text-text-muted hover:bg-card hover:text-text"
              }`}
            >
              {subTabIcon(t.type)}
              <span className="truncate">{t.title}</span>
              <CloseSubTab onClose={(focused) => close(t.id, focused)} className="hover:bg-card-hi opacity-60 group-hover:opacity-100" />
            </div>
          );
        })}
      </div>
      {edges.left && <div className="pointer-events-none absolute bottom-0 left-0 top-0 w-6 bg-gradient-to-r from-panel to-transparent" />}
      {edges.right && (
        <div
          className="pointer-events-none absolute bottom-0 top-0 w-6 bg-gradient-to-l from-panel to-transparent"
          style={{ right: edges.overflow ? 32 : 0 }}
        />
      )}
      {edges.overflow && (
        <div ref={listBox} className="relative flex items-center border-l border-line">
          <button
            type="button"
            title="Show all tabs"
            aria-label="Show all tabs"
            onClick={() => setListOpen(!listOpen)}
            className="h-full px-2 text-text-muted hover:bg-card-hi hover:text-text"
          >
            <ChevronDown size={14} />
          </button>
          {listOpen && (
            <div
              data-testid="db-subtab-list"
              className="absolute right-0 top-full z-30 mt-1 max-h-80 min-w-56 overflow-auto rounded-md border border-line bg-elev py-1 shadow-xl"
            >
              {subTabs.map((t) => (
                <div
                  key={t.id}
                  className={`flex cursor-pointer items-center gap-2 px-3 py-1.5 text-xs hover:bg-card-hi ${t.id === activeId ? "text-text-strong" : "text-text"}`}
                  onClick={() => {
                    store.setDbActiveSubTab(tabId, t.id);
                    setListOpen(false);
                  }}
                >
                  {subTabIcon(t.type)}
                  <span className="flex-1 truncate">{t.title}</span>
                  <CloseSubTab onClose={() => close(t.id)} />
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function SubTabView({ tabId, sub, active }: { tabId: string; sub: DbSubTab; active: boolean }) {
  if (sub.type === "table")
    return (
      <TableGrid
        subTabId={sub.id}
        configId={sub.configId}
        database={sub.database}
        schema={sub.schema ?? ""}
        table={sub.table ?? ""}
        active={active}
      />
    );
  if (sub.type === "query") return <QueryEditor subTabId={sub.id} configId={sub.configId} database={sub.database} />;
  return <CreateTableEditor tabId={tabId} subTab={sub} />;
}

export function DbClientView({ tab, active }: TabViewProps) {
  const connectionId = tab.dbWorkspace?.connectionIds[0];
  const explorer = useMemo(() => createExplorerStore(tab.id, connectionId), [tab.id, connectionId]);
  const subTabs = useTabStore((s) => s.dbSubTabs[tab.id]) ?? NO_SUB_TABS;
  const storedActive = useTabStore((s) => s.dbActiveSubTabId[tab.id]);
  const activeSub = subTabs.find((t) => t.id === storedActive) ?? subTabs[0];
  const rootRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    void explorer.getState().connect();
  }, [explorer]);

  // Only the tab in front answers its keys: a hidden tab's palette and sub-tabs stay still.
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (comboMatches(isMac() ? "Meta+P" : "Ctrl+P", e)) {
        e.preventDefault();
        const ex = explorer.getState();
        ex.setPaletteOpen(!ex.paletteOpen);
      }
    };
    window.addEventListener("keydown", onKey);
    const offClose = registerShortcutHandler("close-tab", () => {
      const s = useTabStore.getState();
      const list = s.dbSubTabs[tab.id] ?? [];
      const current = list.find((t) => t.id === s.dbActiveSubTabId[tab.id]) ?? list[0];
      if (!current) return false;
      // The focus goes with the view it was in: the sub-tab shown next takes it after the frame,
      // else the strip, else the explorer's tree once none is left.
      const view = rootRef.current;
      const held = !!view?.querySelector("[data-subtab-view]")?.contains(document.activeElement);
      s.closeDbSubTab(tab.id, current.id);
      if (held)
        requestAnimationFrame(() => {
          if (!view || (view.contains(document.activeElement) && document.activeElement !== view)) return;
          if (focusMainControl(view.querySelector("[data-subtab-view]"))) return;
          const stop = view.querySelector<HTMLElement>('[role="tablist"] [tabindex="0"]');
          if (stop) stop.focus();
          else focusExplorerTree(view);
        });
      return true;
    });
    return () => {
      window.removeEventListener("keydown", onKey);
      offClose();
    };
  }, [active, explorer, tab.id]);

  if (!tab.dbWorkspace) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-text-muted" data-view="db-client">
        No database connections open
      </div>
    );
  }
  return (
    <div ref={rootRef} className="flex h-full min-h-0" data-view="db-client">
      <aside className="w-72 shrink-0 border-r border-line bg-panel">
        <DatabaseExplorer explorer={explorer} />
      </aside>
      <div className="flex min-w-0 flex-1 flex-col">
        {subTabs.length === 0 ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-2 text-sm text-text-muted">
            <Database size={28} className="text-text-subtle" />
            Select a table from the explorer to get started
          </div>
        ) : (
          <>
            <SubTabStrip tabId={tab.id} subTabs={subTabs} activeId={activeSub?.id} />
            <div data-subtab-view className="relative min-h-0 flex-1">
              {activeSub && <SubTabView key={activeSub.id} tabId={tab.id} sub={activeSub} active={active} />}
            </div>
          </>
        )}
      </div>
      {active && <DatabaseSearchPalette explorer={explorer} />}
    </div>
  );
}
