import { expect, it } from "vitest";
import { passwordStrength } from "./strength";
import { entriesText } from "./MasterPasswordPage";
import { unlockErrorText } from "./LockScreen";
import { keygenArgs } from "../keychain/ssh-keys";

it.each([
  ["", "none"],
  ["Ab1!x", "weak"],
  ["abcdefg", "weak"],
  ["abcdefgh", "weak"],
  ["abcde12345", "medium"],
  ["Abcdef12!x", "strong"],
  ["correct horse battery", "medium"],
])("%j rates %s", (pw, strength) => expect(passwordStrength(pw)).toBe(strength));

it("vault screen texts", () => {
  expect(entriesText(1, true)).toBe("1 encrypted entry · config file: present");
  expect(entriesText(0, false)).toBe("0 encrypted entries · config file: empty");
  expect(unlockErrorText("wrong_password")).toBe("Incorrect vault password. Please try again.");
  expect(unlockErrorText("vault has no entries")).toBe("Incorrect vault password. Please try again.");
  expect(unlockErrorText("invalid vault salt: invalid length 43")).toBe(
    "The vault is damaged and cannot be opened with any password: invalid vault salt: invalid length 43",
  );
});

it("key generation sends bits for every key type and null for empty optional fields", () => {
  expect(keygenArgs({ name: "k", keyType: "ed25519", bits: "4096", passphrase: "", comment: "" })).toEqual({
    keyType: "ed25519",
    bits: 4096,
    passphrase: null,
    comment: null,
  });
  expect(keygenArgs({ name: "k", keyType: "rsa", bits: "", passphrase: "p", comment: "me@h" }).bits).toBe(0);
});
