// The editor's syntax modes, loaded on first use (language-data's descriptions import their
// packages lazily).
import { LanguageDescription } from "@codemirror/language";
import { languages } from "@codemirror/language-data";
import type { Extension } from "@codemirror/state";
import { baseName, extensionOf } from "../../core/paths";
import type { LanguageId } from "./language";

const DESCRIPTION: Record<Exclude<LanguageId, "plain">, string> = {
  js: "JavaScript",
  jsx: "JSX",
  ts: "TypeScript",
  tsx: "TSX",
  html: "HTML",
  css: "CSS",
  scss: "SCSS",
  json: "JSON",
  yaml: "YAML",
  markdown: "Markdown",
  php: "PHP",
  bash: "Shell",
  env: "Properties files",
};

/** Loads the mode's extension; null for plain text or when the mode fails to load. */
export async function loadLanguage(id: LanguageId, filePath: string): Promise<Extension | null> {
  if (id === "plain") return null;
  // The indented Sass syntax only for .sass files: SCSS and LESS use braces.
  const name = id === "scss" && extensionOf(baseName(filePath)) === "sass" ? "Sass" : DESCRIPTION[id];
  const desc = LanguageDescription.matchLanguageName(languages, name, false);
  if (!desc) return null;
  try {
    if (id === "markdown") {
      const { markdown, markdownLanguage } = await import("@codemirror/lang-markdown");
      return markdown({ base: markdownLanguage, codeLanguages: languages });
    }
    return await desc.load();
  } catch {
    return null;
  }
}
