// A table that draws only the rows in view (and ten more above and below), so a result of 100,000
// rows scrolls as freely as one of ten. Shared by the table grid and the query result.
import { useEffect, useRef, type HTMLAttributes, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";

export const ROW_HEIGHT = 29;
const OVERSCAN = 10;

/** "#" and then every column 12.857 rem wide, the last one taking the rest. */
export function columnTemplate(columns: number): string {
  if (columns === 0) return "4rem 1fr";
  return `4rem ${columns > 1 ? `repeat(${columns - 1}, 12.857rem) ` : ""}minmax(12.857rem, 1fr)`;
}

export interface VirtualRow {
  key: string;
  cells: ReactNode[];
  attrs?: HTMLAttributes<HTMLDivElement> & Record<`data-${string}`, string | undefined>;
}

export function VirtualTable(props: {
  count: number;
  header: ReactNode[];
  columns: number;
  row(index: number): VirtualRow;
  testId?: string;
  /** Makes the rows one tab stop that takes these keys (the table grid's cell cursor). */
  keys?: { onKeyDown(e: KeyboardEvent<HTMLDivElement>): void; label: string; ref: RefObject<HTMLDivElement | null> };
  /** The row kept in view (the cursor's). */
  activeIndex?: number | null;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({
    count: props.count,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: OVERSCAN,
    // The rows start below the sticky header, one row's height down: a row brought into view at the
    // bottom edge goes that much further.
    scrollPaddingEnd: ROW_HEIGHT,
  });
  const template = columnTemplate(props.columns);
  const active = props.activeIndex ?? null;
  useEffect(() => {
    if (active !== null && active < props.count) virtual.scrollToIndex(active);
  }, [active, props.count, virtual]);
  const keys = props.keys;
  return (
    <div
      ref={(el) => {
        scroller.current = el;
        if (keys) keys.ref.current = el;
      }}
      className="relative min-h-0 flex-1 overflow-auto select-text"
      data-testid={props.testId}
      role="table"
      tabIndex={keys ? 0 : undefined}
      aria-label={keys?.label}
      onKeyDown={keys?.onKeyDown}
    >
      <div className="min-w-full" style={{ width: "max-content" }}>
        <div
          role="row"
          className="sticky top-0 z-10 grid border-b border-line bg-panel text-xs font-semibold text-text-muted"
          style={{ gridTemplateColumns: template, minWidth: "100%" }}
        >
          {props.header.map((h, i) => (
            <div key={i} role="columnheader" className="flex min-w-0 items-center gap-1 border-r border-line-soft px-2 py-1.5">
              {h}
            </div>
          ))}
        </div>
        <div className="relative" style={{ height: virtual.getTotalSize() }}>
          {virtual.getVirtualItems().map((item) => {
            const r = props.row(item.index);
            const { className = "", style, ...attrs } = r.attrs ?? {};
            return (
              <div
                key={r.key}
                role="row"
                data-index={item.index}
                {...attrs}
                className={`absolute left-0 right-0 grid border-b border-line-soft text-xs ${className}`}
                style={{
                  ...style,
                  gridTemplateColumns: template,
                  height: ROW_HEIGHT,
                  transform: `translateY(${item.start}px)`,
                }}
              >
                {r.cells.map((c, i) => (
                  <div key={i} role="cell" className="min-w-0 truncate border-r border-line-soft px-2 leading-[28px]">
                    {c}
                  </div>
                ))}
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
