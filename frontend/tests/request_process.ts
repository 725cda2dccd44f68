// A real backend behind the browser test's bridge: the request runner, one JSON line in and
// one line out per command, with the notifications it raised printed before the answer.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export type Answer = { ok: unknown } | { err: string };
export type EventSink = (event: string, payload: unknown) => Promise<void> | void;

// The shell commands the runner takes as {"shell": ...}; everything else besides
// desktop_request is the shell's own business and is refused here.
const RUNNER_COMMANDS = new Set([
  'logbooks',
  'add_logbook',
  'switch_logbook',
  'delete_logbook',
  'logbook_removal',
  'set_language',
  'open_invite_mail',
  'save_recovery',
  'pick_adif',
  'save_adif',
  'pick_recovery',
  'open_file',
  'pick_tqsl',
  'save_adif',
  'save_cabrillo',
  'save_program',
  'save_qsl',
  'save_qsl_folder',
  'save_package',
]);

// The runners' data folders lie in one folder of this test process, named by its id. It goes
// with the last folder a runner leaves behind, and when the process ends; one that a killed run
// left is removed by the next run that finds its process gone.
const parent = join(tmpdir(), `vantrel-browser-${process.pid}`);
const folders = new Set<string>();
const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return (error as NodeJS.ErrnoException).code === 'EPERM';
  }
};
for (const name of readdirSync(tmpdir())) {
  const pid = /^vantrel-browser-(\d+)$/.exec(name)?.[1];
  if (pid && !alive(Number(pid))) rmSync(join(tmpdir(), name), { recursive: true, force: true });
}
process.once('exit', () => rmSync(parent, { recursive: true, force: true }));

function dataFolder(): string {
  mkdirSync(parent, { recursive: true });
  return mkdtempSync(join(parent, 'data-'));
}

function leave(folder: string) {
  rmSync(folder, { recursive: true, force: true });
  folders.delete(folder);
  if (!folders.size) rmSync(parent, { recursive: true, force: true });
}

// An https address on loopback where nothing listens: the check fails at once, locally.
export const CLOSED_UPDATE_ENDPOINT = 'https://127.0.0.9:9/v1/latest';

export class RequestProcess {
  private readonly child: ChildProcessWithoutNullStreams;
  // The runner's data folder, removed by close().
  readonly data: string;
  // Every line sent to the runner, in order.
  readonly sent: unknown[] = [];
  private readonly waiting: Array<(answer: Answer) => void> = [];
  // Lines are handled strictly in order, so an event reaches the page before the answer
  // that follows it is handed back.
  private chain: Promise<void> = Promise.resolve();
  private stderr = '';
  private exited = false;

  // `env` is added to the runner's environment (the dialog answers, the update endpoint),
  // `options` to its command line; `data` is a data folder another runner left (see close).
  constructor(
    binary: string,
    private readonly sink: EventSink = () => {},
    env: Record<string, string> = {},
    options: string[] = [],
    data?: string,
  ) {
    this.data = data ?? dataFolder();
    folders.add(this.data);
    // Its change notices carry their numbers, as the shell's do.
    this.child = spawn(binary, ['--data', this.data, '--memory-secrets', '--notice-numbers', ...options], {
      stdio: ['pipe', 'pipe', 'pipe'],
      // The page's start-up update check goes to a closed loopback port unless a test brings
      // its own stand-in, so no test reaches outside the machine.
      env: { ...process.env, VANTREL_UPDATE_ENDPOINT: CLOSED_UPDATE_ENDPOINT, ...env },
    });
    this.child.stderr.on('data', (chunk: Buffer) => (this.stderr += chunk.toString()));
    // A runner that died mid-write closes the pipe under us; its 'close' answers the waiters.
    this.child.stdin.on('error', () => {});
    // 'close' comes after the last output line, so no answer is lost to the error below.
    this.child.on('close', () => {
      this.exited = true;
      const text = `vantrel-request exited: ${this.stderr.trim()}`;
      this.chain = this.chain.then(() => this.waiting.splice(0).forEach((done) => done({ err: text })));
    });
    const lines = createInterface({ input: this.child.stdout });
    lines.on('line', (line) => {
      this.chain = this.chain.then(() => this.handle(line)).catch(() => {});
    });
  }

  private async handle(line: string) {
    const message = JSON.parse(line) as { ok?: unknown; error?: string; event?: string; payload?: unknown };
    if (typeof message.event === 'string') {
      await this.sink(message.event, message.payload ?? null);
      return;
    }
    const done = this.waiting.shift();
    if (!done) throw new Error(`answer without a question: ${line}`);
    done('error' in message ? { err: String(message.error) } : { ok: message.ok ?? null });
  }

  private send(line: unknown): Promise<Answer> {
    // A page still running while the test closes its runner may ask once more: it is told the
    // runner is gone rather than written to a closed pipe.
    if (this.exited || this.child.stdin.writableEnded)
      return Promise.resolve({ err: `vantrel-request exited: ${this.stderr.trim()}` });
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.sent.push(line);
      this.child.stdin.write(`${JSON.stringify(line)}\n`);
    });
  }

  invoke(command: string, args: Record<string, unknown>): Promise<Answer> {
    if (command === 'desktop_request') return this.send(args.request);
    if (RUNNER_COMMANDS.has(command)) return this.send({ shell: command, args });
    return Promise.resolve({ err: `not available in the test bridge: ${command}` });
  }

  // Ends the runner and removes its data folder, unless `keep`: then a runner started on it
  // later takes it over, and removes it when it is closed.
  async close(keep = false) {
    if (!this.exited) {
      const gone = new Promise((done) => this.child.once('close', done));
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await gone;
      clearTimeout(timer);
    }
    await this.chain;
    if (!keep) leave(this.data);
  }
}
