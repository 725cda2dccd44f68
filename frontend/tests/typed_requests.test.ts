// The request map is worth only what the type check makes of it: in a copy of the interface,
// calls with a wrong command or key must fail the type check, good calls must pass, and what the
// probes reach must stay clean. One check over every probe keeps the run to a single tsc, and it
// reads only the probes and what they import, with the interface's own compiler options: the
// whole tree is the build's own type check.
import { execFile } from 'node:child_process';
import { cpSync, mkdtempSync, mkdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const FRONTEND = resolve(__dirname, '..');

// Each probe is a file of its own under src/probes; `fails` says whether tsc must reject it.
const PROBES: { name: string; fails: boolean; body: string }[] = [
  { name: 'unknown_command', fails: true, body: "void sendRequest({ command: 'rowz' });" },
  {
    name: 'unknown_key',
    fails: true,
    body: "void sendRequest({ command: 'rows', page: 'active', sort: 'time', limit: 10, pages: 2 });",
  },
  { name: 'key_of_another_command', fails: true, body: "void sendRequest({ command: 'snapshot', id: 'x' });" },
  { name: 'missing_required_key', fails: true, body: "void sendRequest({ command: 'history' });" },
  { name: 'wrong_value_type', fails: true, body: "void sendRequest({ command: 'set_update_check', enabled: 'yes' });" },
  { name: 'unknown_shell_command', fails: true, body: "void invoke('open_sitez');" },
  { name: 'shell_command_missing_args', fails: true, body: "void invoke('switch_logbook');" },
  { name: 'snapshot', fails: false, body: "void sendRequest({ command: 'snapshot' });" },
  {
    // The reply's type comes from the command: no cast, and a wrong field would not compile.
    name: 'typed_replies',
    fails: false,
    body: [
      "export const counts = (): Promise<number> => sendRequest({ command: 'snapshot' }).then((s) => s.counts.active);",
      "export const total = (): Promise<number> =>",
      "  sendRequest({ command: 'rows', page: 'trash', sort: 'call', limit: 5, bands: ['20m'] }).then((r) => r.total);",
      "export const picked = (): Promise<string | null> => invoke('pick_adif');",
    ].join('\n'),
  },
  {
    name: 'reply_field_that_is_not_there',
    fails: true,
    body: "export const n = (): Promise<number> => sendRequest({ command: 'snapshot' }).then((s) => s.countz);",
  },
];

function typecheck(dir: string): Promise<{ code: number; output: string }> {
  writeFileSync(join(dir, 'tsconfig.probes.json'), JSON.stringify({ extends: './tsconfig.json', include: ['src/probes'] }));
  const tsc = join(FRONTEND, 'node_modules', 'typescript', 'bin', 'tsc');
  return new Promise((done) => {
    execFile(process.execPath, [tsc, '--noEmit', '-p', 'tsconfig.probes.json'], { cwd: dir, maxBuffer: 16 * 1024 * 1024 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === 'number' ? error.code : 1) : 0;
      done({ code, output: `${stdout}${stderr}` });
    });
  });
}

describe('typed requests', () => {
  it('reject a wrong command, key or value at type check and pass good calls untouched', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'vantrel-typed-'));
    try {
      for (const entry of ['src', 'package.json', 'tsconfig.json'])
        cpSync(join(FRONTEND, entry), join(dir, entry), { recursive: true });
      symlinkSync(join(FRONTEND, 'node_modules'), join(dir, 'node_modules'), 'dir');
      mkdirSync(join(dir, 'src', 'probes'));
      for (const probe of PROBES) {
        // Only what the probe uses, or an unused import would fail it for the wrong reason.
        const used = ['invoke', 'sendRequest'].filter((name) => probe.body.includes(`${name}(`));
        writeFileSync(
          join(dir, 'src', 'probes', `${probe.name}.ts`),
          `import { ${used.join(', ')} } from '../bridge';\n${probe.body}\n` + (probe.body.includes('export') ? '' : 'export {};\n'),
        );
      }

      const { code, output } = await typecheck(dir);
      const failing = new Set<string>();
      const elsewhere: string[] = [];
      for (const line of output.split('\n')) {
        const hit = /^(\S+?)\(\d+,\d+\): error TS\d+/.exec(line);
        if (!hit) continue;
        const probe = /^src\/probes\/(\w+)\.ts$/.exec(hit[1]);
        if (probe) failing.add(probe[1]);
        else elsewhere.push(line);
      }
      expect(code).not.toBe(0);
      expect(elsewhere).toEqual([]);
      expect(Object.fromEntries(PROBES.map((p) => [p.name, failing.has(p.name)]))).toEqual(
        Object.fromEntries(PROBES.map((p) => [p.name, p.fails])),
      );
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }, 240000);
});
