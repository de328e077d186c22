// View pieces of the home sections that the shared components do not cover.
import type { ReactNode } from "react";
import { Search } from "lucide-react";
import { EmptyState } from "../shell/components/shared";

/** The empty state of a connection list: no match for the search, or nothing saved yet. */
export function NoConnections(props: { search: string; icon: ReactNode; description: string; action: ReactNode }) {
  return props.search ? (
    <EmptyState icon={<Search size={28} />} title="No results found" description={`No connections matching "${props.search}"`} />
  ) : (
    <EmptyState icon={props.icon} title="No connections yet" description={props.description} action={props.action} />
  );
}

/** Input look for selects and text areas, matching the shared text field. */
export const field =
  "w-full rounded-md border border-line bg-bg-deep px-3 py-2 text-sm text-text placeholder:text-text-placeholder outline-none focus:border-focus-primary";

/** A block heading with its count written out ("3 groups", "1 connection · ungrouped"). */
export function CountHeader(props: { title: string; count: string }) {
  return (
    <div className="mb-3 flex items-baseline gap-2">
      <h3 className="text-xs font-semibold uppercase tracking-wider text-text-muted">{props.title}</h3>
      <span className="text-xs text-text-subtle">{props.count}</span>
    </div>
  );
}

