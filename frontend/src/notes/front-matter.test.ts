import { describe, expect, it } from "vitest";
import { parse as parseYaml } from "yaml";
import { readFrontMatter, writeFrontMatter, yamlQuote } from "./front-matter";

describe("readFrontMatter", () => {
  it.each([
    {
      name: "CRLF line ends, a single-quoted title, a block list with a double-quoted item",
      content: "---\r\ntitle: 'Plan'\r\ntags:\r\n - a\r\n - \"b\"\r\n---\r\nText",
      title: "Plan",
      tags: ["a", "b"],
      body: "Text",
    },
    {
      name: "an inline list with quotes, blanks and an empty item",
      content: '---\ntitle: "Trip"\ntags: [ travel , "2024", \'x\', ]\n---\n\nDay one',
      title: "Trip",
      tags: ["travel", "2024", "x"],
      body: "Day one",
    },
    {
      name: "YAML escapes in a double-quoted title",
      content: '---\ntitle: "a \\"b\\" \\\\ c: d"\ntags: []\n---\nx',
      title: 'a "b" \\ c: d',
      tags: [],
      body: "x",
    },
    {
      name: "a doubled quote in a single-quoted title",
      content: "---\ntitle: 'it''s'\n---\nx",
      title: "it's",
      tags: undefined,
      body: "x",
    },
    {
      name: "a plain title with a colon and no tags line",
      content: "---\ntitle: Meeting: notes \n---\nbody",
      title: "Meeting: notes",
      tags: undefined,
      body: "body",
    },
    {
      name: "an empty block",
      content: "---\n---\nJust text",
      title: undefined,
      tags: undefined,
      body: "Just text",
    },
    {
      name: "an empty title and an empty block list",
      content: "---\ntitle:\ntags:\n---\nx",
      title: undefined,
      tags: [],
      body: "x",
    },
    {
      name: "a closing fence at the end of the text",
      content: "---\ntitle: End\n---",
      title: "End",
      tags: undefined,
      body: "",
    },
    {
      name: "a quoted comma inside an inline list",
      content: '---\ntags: ["a, b", c]\n---\n',
      title: undefined,
      tags: ["a, b", "c"],
      body: "",
    },
    {
      name: "a broken inline list falls back to splitting at commas",
      content: '---\ntags: [a, "b\n---\n',
      title: undefined,
      tags: ["a", '"b'],
      body: "",
    },
  ])("$name", ({ content, title, tags, body }) => {
    const fm = readFrontMatter(content);
    expect(fm.hasBlock).toBe(true);
    expect(fm.title).toBe(title);
    expect(fm.tags).toEqual(tags);
    expect(fm.body).toBe(body);
  });

  it.each([
    ["no block at all", "# Heading\n\ntext"],
    ["an unclosed block keeps every line as body", "---\ntitle: x\n\nno closing fence"],
    ["a fence that is not at the start", "\n---\ntitle: x\n---\n"],
    ["four hyphens are a rule, not a fence", "----\ntitle: x\n----\n"],
    ["text that is not UTF-8 shown as replacement characters", "caf\uFFFD\r\nline"],
  ])("%s: no title, no tags, all body", (_name, content) => {
    const fm = readFrontMatter(content);
    expect(fm).toEqual({ extra: [], body: content, hasBlock: false });
  });

  it("keeps the other lines of the block and drops a second title or tags key", () => {
    const fm = readFrontMatter("---\ndate: 2024-05-01\ntitle: A\n  continued\naliases:\n  - x\ntags: [t]\ntitle: B\n---\nbody");
    expect(fm.title).toBe("A");
    expect(fm.tags).toEqual(["t"]);
    expect(fm.extra).toEqual(["date: 2024-05-01", "aliases:", "  - x"]);
  });

  it("reads a single-word tags value as that one tag", () => {
    expect(readFrontMatter("---\ntags: solo\n---\n").tags).toEqual(["solo"]);
  });
});

describe("writeFrontMatter", () => {
  it("writes the title and tags double-quoted and the body after a blank line", () => {
    expect(writeFrontMatter("Plan", ["a", "b"], "Text")).toBe('---\ntitle: "Plan"\ntags: ["a", "b"]\n---\n\nText');
    expect(writeFrontMatter("Plan", [], "\nText")).toBe('---\ntitle: "Plan"\ntags: []\n---\n\nText');
    expect(writeFrontMatter("P", [], "x", ["date: 1"])).toBe('---\ntitle: "P"\ntags: []\ndate: 1\n---\n\nx');
  });

  const hard = [
    'a "b" \\ c: d',
    "back\\slash\\",
    '"',
    "tab\tand\nnewline\r",
    "# not a comment",
    "[not, a, list]",
    "null",
    "'single'",
    "bell\u0007 del\u007f c1\u0085",
    "line\u2028sep\u2029para",
    "bom\uFEFF",
    "emoji 😀 and ünïcödé",
    "   spaces around   ",
    "",
  ];

  it.each(hard)("round-trips %j through the page's reader and through a YAML parser", (title) => {
    const tags = [title, "plain", 'q"uote'];
    const text = writeFrontMatter(title, tags, "Body");
    const back = readFrontMatter(text);
    expect(back.title).toBe(title === "" ? undefined : title);
    expect(back.tags).toEqual(tags.filter((t) => t !== ""));
    expect(back.body).toBe("Body");
    const block = text.split("\n---\n")[0].slice(4);
    expect(parseYaml(block)).toEqual({ title, tags });
  });

  it("replaces a lone surrogate, which no file can hold", () => {
    expect(yamlQuote("a\uD800b")).toBe('"a\uFFFDb"');
  });

  it("a note without front matter is saved with one, and its body is kept", () => {
    const fm = readFrontMatter("just text\n");
    expect(writeFrontMatter("Note", fm.tags ?? [], fm.body, fm.extra)).toBe('---\ntitle: "Note"\ntags: []\n---\n\njust text\n');
  });
});
