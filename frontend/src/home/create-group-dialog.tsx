import { useState } from "react";
import type { ConfigGroup } from "./records";
import { GroupPicker } from "./group-picker";
import { Button, Modal, TextField } from "../shell/components/Modal";

export function CreateGroupDialog(props: {
  groups: ConfigGroup[];
  initialParent: string;
  onCreate: (name: string, parent: string | undefined) => Promise<unknown>;
  onClose: () => void;
}) {
  const [name, setName] = useState("");
  const [parent, setParent] = useState(props.groups.some((g) => g.id === props.initialParent) ? props.initialParent : "");
  const [busy, setBusy] = useState(false);
  const create = async () => {
    if (!name.trim() || busy) return;
    setBusy(true);
    try {
      await props.onCreate(name, parent || undefined);
      props.onClose();
    } catch (e) {
      console.error("[config] failed to create group", e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal open title="Create Group" onClose={props.onClose}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          void create();
        }}
      >
        <label className="mb-1 block text-xs text-text-muted" htmlFor="group-name">
          Group Name
        </label>
        <TextField id="group-name" autoFocus placeholder="My Group" value={name} onChange={(e) => setName(e.target.value)} />
        <label className="mb-1 mt-3 block text-xs text-text-muted" htmlFor="group-parent">
          Parent Group
        </label>
        <GroupPicker id="group-parent" groups={props.groups} value={parent} emptyLabel="No parent (root)" onChange={setParent} />
        <div className="mt-5 flex justify-end gap-2">
          <Button onClick={props.onClose}>Cancel</Button>
          <Button type="submit" kind="primary" disabled={busy}>
            Create
          </Button>
        </div>
      </form>
    </Modal>
  );
}
