// Views that are not on the first screen load with their first use: the page starts without their code.
import { lazy, Suspense, type ComponentType } from "react";

/** The component `load` gives, loaded when first drawn; nothing is drawn until it is there. */
export function onFirstUse<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const View = lazy(() => load().then((c) => ({ default: c })));
  return function LoadedOnFirstUse(props: P) {
    return (
      <Suspense fallback={null}>
        <View {...props} />
      </Suspense>
    );
  };
}
