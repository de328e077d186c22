// The notes commands the page needs before the notes view loads (Home counts the notes): kept apart
// from the controller, which brings the Markdown and YAML code with it.
import { invoke } from "../core/bridge";

/** Opens the notes folder and its index; every other notes command needs it first. */
export const initNotes = (): Promise<unknown> => invoke("notes_init");

/** How many notes lie at the top of the notes folder, opening the notes first. */
export async function countNotes(): Promise<number> {
  await initNotes();
  const n = await invoke<number>("notes_count");
  return typeof n === "number" ? n : 0;
}
