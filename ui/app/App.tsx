// Placeholder app root until the screens land.
export function App() {
  return (
    <div className="app-placeholder" data-testid="app-placeholder">
      <h1>Velmora</h1>
      <p>Live TV guide and player</p>
    </div>
  );
}
