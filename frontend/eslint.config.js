// Lint rules for faults, not style: the recommended JavaScript and TypeScript rules and the two rules of
// React hooks. Formatting is left alone.
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";

const VIEWS = ["terminal", "workspace", "home", "transfer", "database", "notes", "settings"];

export default tseslint.config(
  { ignores: ["dist/", "node_modules/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  {
    languageOptions: { globals: globals.browser },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    // The plugin's other rules model the React Compiler, which this page is not built with: they flag
    // refs that hold the latest callback and state reset from an effect, both meant here.
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      // A leading underscore names what is left out on purpose (a key dropped by destructuring).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none", ignoreRestSiblings: true },
      ],
      // Names and paths are checked for control characters on purpose.
      "no-control-regex": "off",
    },
  },
  // Layers, bottom up: theme, core, shell, the views. A layer imports only from those below it; the
  // views reach the shell through its registry (shell/tab-views.ts), registered from views.ts. Tests
  // put a page together as views.ts does, so they may import the views they register.
  ...[
    ["src/theme/**", ["core", "shell", ...VIEWS]],
    ["src/core/**", ["shell", ...VIEWS]],
    ["src/shell/**", VIEWS],
  ].map(([files, above]) => ({
    files: [files],
    ignores: ["**/*.test.*"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: `^(\\.\\./)+(${above.join("|")})(/|$)`,
              message: "A lower layer does not import from a higher one: register through shell/tab-views.ts instead.",
            },
          ],
        },
      ],
    },
  })),
);
