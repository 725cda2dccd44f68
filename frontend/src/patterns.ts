// Reference-code and counted-field patterns of award programs, run only through RE2JS (linear
// time). A program file is outside input: the browser's backtracking RegExp never sees one of
// its patterns, so no pattern can freeze the entry form.
import { RE2JS } from 're2js';

export interface ProgramPattern {
  /** The pattern compiled; false when it does not, and then it matches nothing. */
  readonly valid: boolean;
  /** Why it does not compile (RE2JS's text), empty when it does. */
  readonly error: string;
  test(text: string): boolean;
}

const compiled = new Map<string, ProgramPattern>();

function compile(pattern: string): ProgramPattern {
  try {
    const re = RE2JS.compile(pattern);
    return { valid: true, error: '', test: (text: string) => re.test(text) };
  } catch (e) {
    const error = e instanceof Error ? e.message : String(e);
    return { valid: false, error, test: () => false };
  }
}

/** The pattern compiled once and kept for later calls with the same text. */
export function programPattern(pattern: string): ProgramPattern {
  let p = compiled.get(pattern);
  if (!p) {
    p = compile(pattern);
    compiled.set(pattern, p);
  }
  return p;
}

/** Whether `text` matches `pattern`; a pattern that does not compile matches nothing. */
export function matchesProgramPattern(pattern: string, text: string): boolean {
  return programPattern(pattern).test(text);
}
