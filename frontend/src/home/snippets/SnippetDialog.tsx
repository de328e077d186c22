// The dialog that creates or edits a snippet. It closes once the configuration is saved; a failed
// save keeps it open with the cause, so nothing typed is lost.
import { useState } from "react";
import { Plus } from "lucide-react";
import { useConfigStore } from "../../core/config-store";
import type { Snippet } from "../../core/config-types";
import { Button, Modal, TextField } from "../../shell/components/Modal";
import { field } from "../ui";
import { addTag, emptySnippetForm, snippetForm, snippetRecord, type SnippetForm } from "./snippet-rules";

export function SnippetDialog(props: { snippet: Snippet | null; onClose: () => void }) {
  const [form, setForm] = useState<SnippetForm>(() => (props.snippet ? snippetForm(props.snippet) : emptySnippetForm()));
  const [tagInput, setTagInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const editing = props.snippet !== null;
  const put = <K extends keyof SnippetForm>(key: K, value: SnippetForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const record = snippetRecord(form);

  const commitTag = () => {
    setForm((f) => ({ ...f, tags: addTag(f.tags, tagInput) }));
    setTagInput("");
  };

  const submit = async () => {
    if (!record || busy) return;
    setBusy(true);
    setError(null);
    try {
      const store = useConfigStore.getState();
      if (props.snippet) await store.updateSnippet(props.snippet.id, record);
      else await store.addSnippet(record);
      props.onClose();
    } catch (e) {
      setError(`The snippet was not saved: ${e instanceof Error ? e.message : String(e)}`);
      setBusy(false);
    }
  };

  return (
    <Modal open onClose={props.onClose} title={editing ? "Edit Snippet" : "New Snippet"} closeLabel="Close" width="max-w-lg" testId="snippet-dialog">
      <form
        className="space-y-3"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <div className="space-y-1">
          <label htmlFor="snippet-label" className="block text-xs font-medium text-text-muted">
            Label
          </label>
          <TextField
            id="snippet-label"
            autoFocus
            required
            value={form.label}
            placeholder="e.g. Disk usage check"
            onChange={(e) => put("label", e.target.value)}
          />
        </div>
        <div className="space-y-1">
          <label htmlFor="snippet-description" className="block text-xs font-medium text-text-muted">
            Description (optional)
          </label>
          <TextField
            id="snippet-description"
            value={form.description}
            placeholder="Brief description of what this snippet does"
            onChange={(e) => put("description", e.target.value)}
          />
        </div>
        <div className="space-y-1">
          <label htmlFor="snippet-tag" className="block text-xs font-medium text-text-muted">
            Tags
          </label>
          <div className="flex gap-2">
            <TextField
              id="snippet-tag"
              value={tagInput}
              placeholder="Add tag and press Enter"
              onChange={(e) => setTagInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== "Enter") return;
                // Enter here adds the tag; it does not submit the dialog.
                e.preventDefault();
                commitTag();
              }}
            />
            <Button aria-label="Add tag" title="Add tag" onClick={commitTag}>
              <Plus size={14} />
            </Button>
          </div>
          {form.tags.length > 0 && (
            <div className="flex flex-wrap gap-1.5 pt-1" data-testid="dialog-tags">
              {form.tags.map((t) => (
                <span key={t} className="inline-flex items-center gap-1 rounded bg-card-hi px-2 py-0.5 text-xs text-text">
                  {t}
                  <button
                    type="button"
                    aria-label={`Remove tag ${t}`}
                    onClick={() => put("tags", form.tags.filter((x) => x !== t))}
                    className="text-text-muted hover:text-text"
                  >
                    ×
                  </button>
                </span>
              ))}
            </div>
          )}
        </div>
        <div className="space-y-1">
          <label htmlFor="snippet-command" className="block text-xs font-medium text-text-muted">
            Command
          </label>
          <textarea
            id="snippet-command"
            required
            rows={6}
            spellCheck={false}
            value={form.command}
            placeholder="The shell command to execute"
            onChange={(e) => put("command", e.target.value)}
            className={`${field} font-mono`}
          />
        </div>
        {error && (
          <p role="alert" className="text-xs text-danger">
            {error}
          </p>
        )}
        <div className="flex justify-end gap-2 pt-2">
          <Button onClick={props.onClose}>Cancel</Button>
          <Button kind="primary" type="submit" disabled={busy || !record}>
            {editing ? "Save Changes" : "Create Snippet"}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
