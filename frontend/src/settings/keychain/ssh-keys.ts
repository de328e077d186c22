// The back end's SSH key commands: a new key pair, and the public key of a private one.
import { invoke } from "../../core/bridge";

export interface SshKeygenResult {
  publicKey: string;
  privateKey: string;
}

export interface KeygenForm {
  name: string;
  keyType: string;
  bits: string;
  passphrase: string;
  comment: string;
}

export function keygenArgs(form: KeygenForm) {
  const bits = form.bits === "" ? 0 : Number(form.bits);
  return {
    keyType: form.keyType,
    bits: Number.isFinite(bits) ? bits : 0,
    passphrase: form.passphrase === "" ? null : form.passphrase,
    comment: form.comment === "" ? null : form.comment,
  };
}

export const generateKeyPair = (form: KeygenForm): Promise<SshKeygenResult> => invoke<SshKeygenResult>("ssh_generate_keypair", keygenArgs(form));

/** The public key of `privateKey`; an empty passphrase means none. */
export const derivePublicKey = (privateKey: string, passphrase: string): Promise<string> =>
  invoke<string>("ssh_derive_public_key", { privateKey, passphrase: passphrase === "" ? null : passphrase });
