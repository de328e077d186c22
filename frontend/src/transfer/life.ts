// A transfer view's lifetime, shared by its stores: once the view has gone they take no more
// changes, so answers still on their way land nowhere.
import type { StoreApi } from "zustand/vanilla";

export interface Life {
  readonly disposed: boolean;
}

export type Setter<S> = (change: Partial<S> | ((s: S) => Partial<S>)) => void;

export function whileAlive<S>(life: Life, set: StoreApi<S>["setState"]): Setter<S> {
  return (change) => {
    if (!life.disposed) set(change);
  };
}
