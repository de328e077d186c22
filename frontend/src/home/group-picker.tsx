// The drop-down every form uses to choose a group: the empty choice, then the groups in tree order.
import type { ConfigGroup } from "./records";
import { groupPickerRows } from "./group-tree";
import { field } from "./ui";

export function GroupPicker(props: {
  groups: ConfigGroup[];
  value: string;
  emptyLabel: string;
  onChange: (id: string) => void;
  id?: string;
}) {
  const rows = groupPickerRows(props.groups);
  // A value naming no listed group shows the empty label.
  const value = rows.some((r) => r.id === props.value) ? props.value : "";
  return (
    <select id={props.id} className={`${field} font-mono`} value={value} onChange={(e) => props.onChange(e.target.value)}>
      <option value="">{props.emptyLabel}</option>
      {rows.map((r) => (
        <option key={r.id} value={r.id}>
          {r.prefix.replace(/ /g, "\u00a0")}
          {r.name}
        </option>
      ))}
    </select>
  );
}
