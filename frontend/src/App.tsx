// The application shell is built view by view; until then the page shows the splash.
export function App() {
  return null;
}
