// Every request the page sends goes by the road its kind's gate column names (the generated
// table of kinds): the Exclusive kinds through the frame's gate, the Beside kinds at once. The
// page's sources are read with the type checker: each call that hands a request to a function
// whose parameter takes requests is a sending on that function's road, and each kind the
// argument may hold must belong to it. Only the gate and the bridge hold a function that takes
// the kinds of both roads.
import { readdirSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import ts from 'typescript';
import { beforeAll, describe, expect, it } from 'vitest';
import { KIND_COMMANDS, REQUEST_KINDS, type KindCommand } from '../src/types/requestKinds';

const frontend = resolve(__dirname, '..');
const sources = join(frontend, 'src');

// The files that build the two roads: they take any kind and send it the way its column says.
const ROAD_FILES = new Set(['bridge.ts', 'frame/useExclusiveRun.ts', 'frame/useSnapshotFeed.ts']);

type Road = 'Exclusive' | 'Beside';
const KINDS: ReadonlySet<string> = new Set(KIND_COMMANDS);

function pageFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === 'types' ? [] : pageFiles(path);
    return /\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts') ? [path] : [];
  });
}

function program(files: string[]): ts.Program {
  const config = ts.readConfigFile(join(frontend, 'tsconfig.json'), ts.sys.readFile);
  const parsed = ts.parseJsonConfigFileContent(config.config, ts.sys, frontend);
  return ts.createProgram(files, { ...parsed.options, noEmit: true });
}

// The kinds a request type may name under "command", or null when it is no request type.
function commandsOf(checker: ts.TypeChecker, type: ts.Type): string[] | null {
  const command = checker.getPropertyOfType(checker.getApparentType(type), 'command');
  if (!command) {
    if (!type.isUnion()) return null;
    const parts = type.types.map((t) => commandsOf(checker, t));
    return parts.every((p) => p !== null) ? parts.flat() : null;
  }
  let named = checker.getTypeOfSymbol(command);
  if (named.flags & ts.TypeFlags.TypeParameter) named = checker.getBaseConstraintOfType(named) ?? named;
  const literals = named.isUnion() ? named.types : [named];
  const names = literals.map((t) => (t.isStringLiteral() ? t.value : null));
  return names.length > 0 && names.every((n): n is string => n !== null && KINDS.has(n)) ? names : null;
}

// The kinds an argument names: those written in it, else those its type allows; null when
// neither tells (a kind outside the table, or text the type checker cannot narrow).
function kindsGiven(checker: ts.TypeChecker, argument: ts.Expression): string[] | null {
  if (ts.isObjectLiteralExpression(argument)) {
    const command = argument.properties.find((p) => ts.isPropertyAssignment(p) && p.name.getText() === 'command') as ts.PropertyAssignment | undefined;
    if (command && ts.isStringLiteral(command.initializer)) return KINDS.has(command.initializer.text) ? [command.initializer.text] : null;
  }
  return commandsOf(checker, checker.getTypeAtLocation(argument));
}

function roadOf(commands: string[]): Road | 'both' {
  const gates = new Set(commands.map((c) => REQUEST_KINDS[c as KindCommand].gate));
  return gates.size === 1 ? [...gates][0] : 'both';
}

interface Sending {
  where: string;
  sender: string;
  road: Road | 'both';
  kinds: string[] | null;
}

// Each call in the page that hands a request to a parameter that takes requests.
function sendings(): Sending[] {
  const files = pageFiles(sources);
  const built = program(files);
  const checker = built.getTypeChecker();
  const found: Sending[] = [];
  for (const file of files) {
    const source = built.getSourceFile(file)!;
    const name = relative(sources, file).split('\\').join('/');
    const visit = (node: ts.Node) => {
      if (ts.isCallExpression(node)) {
        // A call that does not type-check resolves to no signature: the callee's own says its road.
        const declaration =
          checker.getResolvedSignature(node)?.getDeclaration() ?? checker.getTypeAtLocation(node.expression).getCallSignatures()[0]?.getDeclaration();
        node.arguments.forEach((argument, index) => {
          const parameter = declaration?.parameters?.[index];
          if (!parameter) return;
          const taken = commandsOf(checker, checker.getTypeAtLocation(parameter));
          if (!taken) return;
          const given = kindsGiven(checker, argument);
          const { line } = source.getLineAndCharacterOfPosition(argument.getStart());
          found.push({ where: `${name}:${line + 1}`, sender: node.expression.getText(source), road: roadOf(taken), kinds: given });
        });
      }
      ts.forEachChild(node, visit);
    };
    visit(source);
  }
  return found;
}

describe('the roads of the requests', () => {
  let all: Sending[] = [];
  // The type check of the whole page takes a while on a small or busy machine.
  beforeAll(() => {
    all = sendings();
  }, 240_000);

  it('sends every kind by its gate column', () => {
    const faults = all.flatMap(({ where, sender, road, kinds }) => {
      if (kinds === null) return [`${where}: the kind sent through ${sender} cannot be told`];
      if (road === 'both') return [];
      return kinds
        .filter((k) => REQUEST_KINDS[k as KindCommand].gate !== road)
        .map((k) => `${where}: ${k} (${REQUEST_KINDS[k as KindCommand].gate}) sent through ${sender}, a ${road} road`);
    });
    expect(faults).toEqual([]);
  });

  it('takes the kinds of both roads only in the gate and the bridge', () => {
    const faults = all.filter((s) => s.road === 'both' && !ROAD_FILES.has(s.where.split(':')[0])).map((s) => `${s.where}: ${s.sender} takes every kind`);
    expect(faults).toEqual([]);
  });

  it('finds the sendings of both roads, and the writes among them', () => {
    const sent = (road: Road) => new Set(all.filter((s) => s.road === road).flatMap((s) => s.kinds ?? []));
    const exclusive = sent('Exclusive');
    // The writes that once went past the gate, and the reads that pass it while an operation runs.
    for (const kind of ['empty_trash', 'fill_from_callsigns', 'trash_contacts', 'import_adif', 'sync', 'save', 'rows', 'map_rows', 'snapshot', 'history'])
      expect(exclusive.has(kind), kind).toBe(true);
    for (const kind of ['find_pairing', 'programs', 'evaluate_program', 'catalogs', 'unsaved_contacts', 'keep_unsaved_contacts']) expect(sent('Beside').has(kind), kind).toBe(true);
  });
});
