// A view's state machine keeps its state here; React components read it with `useObservable`.
import { useSyncExternalStore } from "react";

export class Observable<S extends object> {
  private current: S;
  private readonly listeners = new Set<() => void>();

  constructor(initial: S) {
    this.current = initial;
  }

  readonly getState = (): S => this.current;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  protected set(changes: Partial<S>): void {
    this.current = { ...this.current, ...changes };
    for (const l of [...this.listeners]) l();
  }
}

export function useObservable<S extends object>(o: Observable<S>): S {
  return useSyncExternalStore(o.subscribe, o.getState);
}
