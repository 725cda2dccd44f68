// The interface's import graph: no file reaches itself through its imports (types and lazy loads
// counted), and the wire types at the bottom import nothing but each other.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const root = resolve(__dirname, '..', 'src');

function walk(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? walk(path) : /\.tsx?$/.test(name) && !name.endsWith('.d.ts') ? [path] : [];
  });
}

// The source file a relative import names, or null for a package, a style sheet or a data file.
function target(from: string, spec: string): string | null {
  if (!spec.startsWith('.')) return null;
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')])
    if (/\.tsx?$/.test(candidate) && existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  return null;
}

const name = (path: string) => relative(root, path).split(sep).join('/');

function importGraph(files: readonly string[], read: (file: string) => string): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of files) {
    const { importedFiles } = ts.preProcessFile(read(file), true, true);
    const targets = importedFiles.map((entry) => target(file, entry.fileName)).filter((t): t is string => t !== null);
    graph.set(file, [...new Set(targets)]);
  }
  return graph;
}

// The circles of a graph: its strongly connected parts of two or more files, and a file that
// imports itself (Tarjan's algorithm).
function circles(graph: ReadonlyMap<string, readonly string[]>): string[][] {
  let next = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (v: string) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!graph.has(w)) continue;
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v)!, index.get(w)!));
    }
    if (low.get(v) !== index.get(v)) return;
    const part: string[] = [];
    let w: string;
    do {
      w = stack.pop()!;
      onStack.delete(w);
      part.push(w);
    } while (w !== v);
    if (part.length > 1 || (graph.get(v) ?? []).includes(v)) found.push(part.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return found;
}

describe('the import graph', () => {
  const files = walk(root);
  const graph = importGraph(files, (file) => readFileSync(file, 'utf8'));

  it('is read whole: static, type-only, re-exported and lazy imports', () => {
    expect(files.length).toBeGreaterThan(100);
    const screens = graph.get(join(root, 'frame', 'screens.ts'))!.map(name);
    expect(screens).toContain('log/ContactTable.tsx');
    expect(graph.get(join(root, 'api.ts'))!.map(name)).toContain('types/snapshot.ts');
  });

  it('has no circle', () => {
    expect(circles(graph).map((part) => part.map(name).join(', '))).toEqual([]);
  });

  it('finds a circle where there is one', () => {
    const made = new Map([
      ['a', ['b']],
      ['b', ['c']],
      ['c', ['a', 'd']],
      ['d', []],
      ['e', ['e']],
    ]);
    expect(circles(made)).toEqual([['a', 'b', 'c'], ['e']]);
  });

  it('keeps the wire types at the bottom: types/ imports nothing above it', () => {
    const bottom = files.filter((file) => name(file).startsWith('types/'));
    expect(bottom.length).toBeGreaterThan(5);
    const upward = bottom.flatMap((file) =>
      graph
        .get(file)!
        .filter((to) => !name(to).startsWith('types/'))
        .map((to) => `${name(file)} → ${name(to)}`),
    );
    expect(upward).toEqual([]);
  });
});
