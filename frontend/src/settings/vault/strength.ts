// The first-run setup rates a master password instead of refusing short ones.
export type Strength = "none" | "weak" | "medium" | "strong";

export const MIN_VAULT_PASSWORD = 8;

export function passwordStrength(password: string): Strength {
  if (password.length === 0) return "none";
  if (password.length < 6) return "weak";
  let points = 0;
  if (password.length >= 8) points++;
  if (password.length >= 12) points++;
  if (/\p{Ll}/u.test(password) && /\p{Lu}/u.test(password)) points++;
  if (/\p{Nd}/u.test(password)) points++;
  if (/[^\p{L}\p{Nd}]/u.test(password)) points++;
  return points <= 1 ? "weak" : points <= 3 ? "medium" : "strong";
}

/** Two animation frames, so a spinner paints before the vault's key derivation blocks. */
export function nextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

export const macrotask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
