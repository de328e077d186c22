// The vault's screens over the shell: lock screen, "Protect Your Vault", first-run setup.
export function VaultScreens() {
  return null;
}
