export function App() {
  return (
    <main className="flex h-screen items-center justify-center bg-neutral-100 text-neutral-900">
      <h1 className="text-2xl font-semibold">Veskar</h1>
    </main>
  );
}
