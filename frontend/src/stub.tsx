import type { ReactNode } from 'react';

// A hosted screen that its own work has not replaced yet: a plain panel with its name.
export function StubPanel({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <section className="panel stub" data-screen={name}>
      <p className="stub-name">{name}</p>
      {children}
    </section>
  );
}
