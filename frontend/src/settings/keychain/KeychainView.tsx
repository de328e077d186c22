// The Keychain section of Home: the vault's entries as cards, key generation, the key editor and
// deleting an entry after a confirmation.
import { useRef, useState } from "react";
import { KeyRound, Lock } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import type { ConfigConnection, VaultEntry } from "../../core/config-types";
import { newId } from "../../core/ids";
import { ConnectionDialog } from "../../home/editor/connection-dialog";
import { openContextMenu, openContextMenuAt } from "../../shell/components/ContextMenu";
import { Button } from "../../shell/components/Modal";
import { DeleteConfirm, EmptyState, Toolbar } from "../../shell/components/shared";
import { toastFailure } from "../../shell/toasts";
import { KeyGenerationDialog } from "../KeyGenerationDialog";
import { KeyEditorDialog, type KeyEditorValues } from "./KeyEditorDialog";
import { editorInitial, entryKind, filterEntries, importedKeyName, keyMaterialText, linkedConnection, linkedTarget, parseKeyMaterial, statusBanner } from "./keychain";

const TONES = {
  warn: "border-warn bg-warn-dim text-text",
  danger: "border-danger bg-danger-dim text-text",
  accent: "border-accent bg-accent-dim text-text",
} as const;

function EntryCard({
  entry,
  linked,
  onEdit,
  onDelete,
}: {
  entry: VaultEntry;
  linked: ConfigConnection | undefined;
  onEdit: () => void;
  onDelete: () => void;
}) {
  const kind = entryKind(entry, linked);
  const material = parseKeyMaterial(entry.secret);
  const menu = [
    { label: "Edit", onSelect: onEdit },
    { label: "Delete", danger: true, onSelect: onDelete },
  ];
  return (
    // A tab stop of its own: Enter edits, the context-menu key or Shift+F10 opens its menu.
    <div
      data-vault-entry={entry.id}
      aria-label={entry.name}
      tabIndex={0}
      onContextMenu={(e) => openContextMenu(e, menu)}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === "Enter") onEdit();
        else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) openContextMenuAt(e.currentTarget, menu);
        else return;
        e.preventDefault();
      }}
      className="flex gap-3 rounded-lg border border-line bg-card p-4 hover:border-border-strong"
    >
      <div className={`mt-0.5 shrink-0 ${kind === "Password" || kind === "S3 Secret Key" ? "text-indigo" : "text-accent"}`}>
        {kind === "Password" || kind === "S3 Secret Key" ? <Lock size={18} /> : <KeyRound size={18} />}
      </div>
      <div className="min-w-0 flex-1 space-y-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-sm font-semibold text-text-strong">{entry.name}</span>
          <span className="shrink-0 rounded bg-card-hi px-1.5 py-0.5 text-[10px] font-medium uppercase tracking-wide text-text-muted">
            {kind}
          </span>
        </div>
        {linked?.securityType === "key" && linked.keyPath && <div className="truncate font-mono text-xs text-text-muted">{linked.keyPath}</div>}
        {material && <div className="truncate font-mono text-xs text-text-muted">{material.publicKey.slice(0, 70)}...</div>}
        {linked && (
          <div className="truncate text-xs text-text-subtle" data-testid="entry-target">
            {linkedTarget(linked)}
          </div>
        )}
      </div>
    </div>
  );
}

export function KeychainView() {
  const { config, vaultEntries, vaultStatus, addVaultEntry, removeVaultEntry, updateVaultEntry, updateConnection } = useConfigStore();
  const [query, setQuery] = useState("");
  const [generating, setGenerating] = useState(false);
  const [editing, setEditing] = useState<VaultEntry | null>(null);
  const [editingConnection, setEditingConnection] = useState<ConfigConnection | null>(null);
  const [deleting, setDeleting] = useState<VaultEntry | null>(null);
  const [importing, setImporting] = useState<{ name: string; privateKey: string } | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const keyFile = useRef<HTMLInputElement>(null);
  const banner = statusBanner(vaultStatus, vaultEntries.length);
  const shown = filterEntries(vaultEntries, query);
  const editingLinked = editing ? linkedConnection(config.connections, editing.id) : undefined;

  const edit = (entry: VaultEntry) => {
    const linked = linkedConnection(config.connections, entry.id);
    if (linked && (linked.securityType === "password" || entryKind(entry, linked) === "S3 Secret Key")) setEditingConnection(linked);
    else setEditing(entry);
  };
  const saveKey = async (values: KeyEditorValues) => {
    if (!editing) return;
    if (editingLinked) {
      // The connection takes the entry's new name; its key text changes only when edited.
      const secret = values.privateKey !== editing.secret ? values.privateKey : undefined;
      await updateConnection(editingLinked.id, { name: values.name }, secret);
      // A new secret renames the entry with it; without one the entry still takes the new name,
      // or the Keychain would go on showing the old one.
      if (secret === undefined && values.name !== editing.name) await updateVaultEntry(editing.id, { name: values.name });
    } else {
      await updateVaultEntry(editing.id, { name: values.name, secret: keyMaterialText(values) });
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto p-6" data-view="keychain">
      <Toolbar query={query} onQuery={setQuery} placeholder="Search keys by name or public key...">
        <Button kind="primary" onClick={() => setGenerating(true)}>
          Generate key
        </Button>
        <Button
          title="Import a private key file"
          onClick={() => {
            setImportError(null);
            if (keyFile.current) keyFile.current.value = "";
            keyFile.current?.click();
          }}
        >
          Import
        </Button>
        <input
          ref={keyFile}
          type="file"
          hidden
          data-testid="import-key-file"
          onChange={async (e) => {
            const file = e.target.files?.[0];
            if (!file) return;
            try {
              setImporting({ name: importedKeyName(file.name), privateKey: await file.text() });
            } catch (err) {
              setImportError(`Failed to read key file: ${err instanceof Error ? err.message : String(err)}`);
            }
          }}
        />
      </Toolbar>
      {importError && (
        <div role="alert" className="text-xs text-danger">
          {importError}
        </div>
      )}
      {banner && (
        <div data-testid="keychain-banner" className={`rounded-lg border px-4 py-2 text-sm ${TONES[banner.tone]}`}>
          {banner.text}
        </div>
      )}
      {vaultStatus === "unlocked" ? (
        shown.length === 0 ? (
          <p className="py-10 text-center text-sm text-text-muted">No keys found.</p>
        ) : (
          <div className="grid gap-3" style={{ gridTemplateColumns: "repeat(auto-fill, minmax(320px, 1fr))" }}>
            {shown.map((e) => (
              <EntryCard
                key={e.id}
                entry={e}
                linked={linkedConnection(config.connections, e.id)}
                onEdit={() => edit(e)}
                onDelete={() => setDeleting(e)}
              />
            ))}
          </div>
        )
      ) : (
        <EmptyState icon={<Lock size={32} />} title="Vault is Locked" description="Unlock the vault to manage your keys and credentials." />
      )}

      <KeyGenerationDialog
        open={generating}
        onOpenChange={setGenerating}
        onGenerate={(name, publicKey, privateKey) =>
          addVaultEntry({ id: newId(), name, secret: keyMaterialText({ privateKey, publicKey, certificate: "" }) })
        }
      />
      {editing && (
        <KeyEditorDialog
          key={editing.id}
          open
          title={editingLinked ? "Edit SSH Key" : "Edit Key"}
          initial={editorInitial(editing)}
          linked={!!editingLinked}
          onClose={() => setEditing(null)}
          onSave={saveKey}
        />
      )}
      {importing && (
        <KeyEditorDialog
          open
          title="Import Key"
          initial={{ name: importing.name, privateKey: importing.privateKey, publicKey: "", certificate: "" }}
          linked={false}
          onClose={() => setImporting(null)}
          onSave={(values) => addVaultEntry({ id: newId(), name: values.name, secret: keyMaterialText(values) })}
        />
      )}
      {editingConnection && (
        <ConnectionDialog
          mode={{ kind: "edit", connection: editingConnection }}
          groups={config.groups}
          connectionSettings={config.connectionSettings ?? undefined}
          onClose={() => setEditingConnection(null)}
        />
      )}
      <DeleteConfirm
        open={deleting !== null}
        title="Delete vault entry?"
        itemName={deleting?.name}
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const entry = deleting;
          setDeleting(null);
          if (entry) removeVaultEntry(entry.id).catch(toastFailure("Failed to delete the vault entry"));
        }}
      />
    </div>
  );
}
