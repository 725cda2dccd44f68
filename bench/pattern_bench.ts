// Program patterns on the entry form's keystroke path, through the interface's one pattern module:
//  - a pattern that backtracks without end in a backtracking engine, ^(A+)+$ against forty A's
//    and a digit, against the plain ^A+$ on the same text (target: at most 4x);
//  - the same pair on a text a hundred times longer, against the short text (linear: at most
//    200x, where backtracking would never finish);
//  - the cost of one keystroke (all prefixes of the text, each tested once) against the 100 ms
//    an answer may take (reported as a share of it; target: at most 0.1).
//
//   bash bench/pattern_bench.sh [rounds]   (15 rounds by default)
import { programPattern } from '../frontend/src/patterns';

const rounds = Number(process.argv[2] ?? 15);

function median(values: number[]): number {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// Milliseconds per test of `text`, the median over the rounds.
function perTest(pattern: string, text: string, repeat: number): number {
  const p = programPattern(pattern);
  if (!p.valid) throw new Error(`${pattern}: ${p.error}`);
  const times: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const start = performance.now();
    for (let i = 0; i < repeat; i++) if (p.test(text)) throw new Error(`${pattern} matched ${text.slice(0, 20)}…`);
    times.push((performance.now() - start) / repeat);
  }
  return median(times);
}

const short = `${'A'.repeat(40)}1`;
const long = `${'A'.repeat(4000)}1`;
// Warm the compiled forms up first.
perTest('^(A+)+$', short, 200);
perTest('^A+$', short, 200);

const evilShort = perTest('^(A+)+$', short, 2000);
const plainShort = perTest('^A+$', short, 2000);
const evilLong = perTest('^(A+)+$', long, 50);

const typing: number[] = [];
const evil = programPattern('^(A+)+$');
for (let r = 0; r < rounds; r++) {
  const start = performance.now();
  for (let n = 1; n <= short.length; n++) evil.test(short.slice(0, n));
  typing.push(performance.now() - start);
}
const keystroke = median(typing);

const rows: Array<[string, number, number]> = [
  ['nested repetition / plain, 41 characters', evilShort / plainShort, 4],
  ['4001 characters / 41 characters', evilLong / evilShort, 200],
  ['41 keystrokes / 100 ms', keystroke / 100, 0.1],
];
console.log(`pattern_bench: ${rounds} rounds; per test ${evilShort.toFixed(4)} ms nested, ${plainShort.toFixed(4)} ms plain, ${evilLong.toFixed(3)} ms long`);
let failed = false;
for (const [what, ratio, target] of rows) {
  const ok = ratio <= target;
  failed ||= !ok;
  console.log(`  ${what}: ${ratio.toFixed(3)}x (target <= ${target}) ${ok ? 'ok' : 'OVER'}`);
}
process.exitCode = failed ? 1 : 0;
