// The YAML front matter of a note as the page reads and writes it. Reading is line-based and
// forgiving: broken YAML elsewhere in the block never hides the title or the body. Writing uses
// YAML's double-quoted escaping, so any title or tag reads back as it was typed (quotes, "\",
// ": " and control characters included). Lines of the block other than the title and tags are
// kept as they were, so saving from the page never drops what another tool put there.
import { parse as parseYaml } from "yaml";

export interface FrontMatter {
  /** Undefined when the block has no (non-empty) title. */
  title?: string;
  /** Undefined when the block has no tags list. */
  tags?: string[];
  /** The block's other lines, as they stood (line breaks normalised to LF). */
  extra: string[];
  /** The Markdown after the block (all of the content when there is no block). */
  body: string;
  /** Whether the content began with a front-matter block. */
  hasBlock: boolean;
}

// "---", the block's lines, "---", then an optional line break; an empty block is two fences.
const BLOCK = /^---\r?\n(?:([\s\S]*?)\r?\n)?---(?:\r?\n|$)/;

/** Value of a quoted scalar by YAML's rules; one surrounding quote pair removed when it is not valid YAML. */
function unquote(raw: string): string {
  const v = raw.trim();
  if (v.length >= 2 && (v[0] === '"' || v[0] === "'") && v[v.length - 1] === v[0]) {
    try {
      const decoded: unknown = parseYaml(v);
      if (typeof decoded === "string") return decoded;
    } catch {
      // fall through to the plain rule
    }
    return v.slice(1, -1);
  }
  return v;
}

/** Items of an inline list "[a, "b", 'c']": YAML's flow rules first, else a split at ",". */
function inlineList(raw: string): string[] {
  try {
    const decoded: unknown = parseYaml(raw);
    if (Array.isArray(decoded) && decoded.every((x) => typeof x === "string")) return decoded.filter((x) => x !== "");
  } catch {
    // fall through to the plain rule
  }
  const inner = raw.trim().replace(/^\[/, "").replace(/\]$/, "");
  return inner
    .split(",")
    .map((item) => unquote(item))
    .filter((item) => item !== "");
}

const KEY = /^(title|tags):/;
const INDENTED = /^[ \t]/;
const ITEM = /^\s*-(?:\s|$)/;

export function readFrontMatter(content: string): FrontMatter {
  const m = BLOCK.exec(content);
  if (!m) return { extra: [], body: content, hasBlock: false };
  let body = content.slice(m[0].length);
  if (body.startsWith("\r\n")) body = body.slice(2);
  else if (body.startsWith("\n")) body = body.slice(1);
  const lines = m[1] === undefined ? [] : m[1].split(/\r?\n/);
  const out: FrontMatter = { extra: [], body, hasBlock: true };
  let titleSeen = false;
  let tagsSeen = false;
  for (let i = 0; i < lines.length; i++) {
    const key = KEY.exec(lines[i])?.[1];
    if (!key) {
      out.extra.push(lines[i]);
      continue;
    }
    const value = lines[i].slice(key.length + 1).trim();
    // A key's continued value (indented lines, block items) belongs to it and is rewritten with it;
    // a key named twice is not valid YAML, so only the first one counts.
    const first = key === "title" ? !titleSeen : !tagsSeen;
    if (key === "title") {
      titleSeen = true;
      const title = unquote(value);
      if (first && title !== "") out.title = title;
      while (i + 1 < lines.length && INDENTED.test(lines[i + 1])) i++;
      continue;
    }
    tagsSeen = true;
    const items: string[] = [];
    while (i + 1 < lines.length && (ITEM.test(lines[i + 1]) || INDENTED.test(lines[i + 1]))) {
      i++;
      if (ITEM.test(lines[i])) items.push(unquote(lines[i].replace(/^\s*-/, "")));
    }
    if (!first) continue;
    if (value.startsWith("[")) out.tags = inlineList(value);
    else if (value === "") out.tags = items.filter((t) => t !== "");
    // A single word is kept as the one tag it names rather than dropped on the next save.
    else out.tags = [unquote(value)].filter((t) => t !== "");
  }
  return out;
}

/** A YAML double-quoted scalar holding `text` exactly. */
export function yamlQuote(text: string): string {
  let out = '"';
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (ch === "\\") out += "\\\\";
    else if (ch === '"') out += '\\"';
    else if (ch === "\n") out += "\\n";
    else if (ch === "\r") out += "\\r";
    else if (ch === "\t") out += "\\t";
    else if (cp < 0x20 || cp === 0x7f || (cp >= 0x80 && cp <= 0x9f)) out += `\\x${cp.toString(16).toUpperCase().padStart(2, "0")}`;
    else if (cp === 0x2028) out += "\\L";
    else if (cp === 0x2029) out += "\\P";
    else if (cp === 0xfeff || cp === 0xfffe || cp === 0xffff) out += `\\u${cp.toString(16).toUpperCase()}`;
    else if (cp >= 0xd800 && cp <= 0xdfff) out += "\uFFFD"; // a lone surrogate has no UTF-8 form
    else out += ch;
  }
  return out + '"';
}

/** The note's text: the front matter (title, tags, then the kept lines) and the body. */
export function writeFrontMatter(title: string, tags: readonly string[], body: string, extra: readonly string[] = []): string {
  const lines = ["---", `title: ${yamlQuote(title)}`, `tags: [${tags.map(yamlQuote).join(", ")}]`, ...extra, "---"];
  const sep = body.startsWith("\n") || body.startsWith("\r\n") ? "" : "\n";
  return `${lines.join("\n")}\n${sep}${body}`;
}
