import { describe, expect, it } from 'vitest';
import { matchesProgramPattern, programPattern } from '../src/patterns';

describe('program patterns', () => {
  it('answers a pattern that backtracking engines take exponential time on at once', () => {
    const started = performance.now();
    expect(matchesProgramPattern('^(a+)+$', 'a'.repeat(30) + '!')).toBe(false);
    expect(matchesProgramPattern('^(a+)+$', 'a'.repeat(30))).toBe(true);
    // A backtracking engine needs about 2^30 steps here; RE2JS stays linear.
    expect(performance.now() - started).toBeLessThan(2000);
  });

  it('matches anchored reference formats', () => {
    const cases: [string, string, boolean][] = [
      ['^[A-Z]{2}-[0-9]{4}$', 'SP-0001', true],
      ['^[A-Z]{2}-[0-9]{4}$', 'SP-001', false],
      ['^[A-Z]{2}-[0-9]{4}$', 'xSP-0001', false],
      ['^(?:EU|AS)-[0-9]{3}$', 'EU-005', true],
    ];
    for (const [pattern, text, want] of cases) expect(matchesProgramPattern(pattern, text), `${pattern} ${text}`).toBe(want);
  });

  it('a pattern that does not compile matches nothing and says why', () => {
    const p = programPattern('^(ab$');
    expect(p.valid).toBe(false);
    expect(p.error).not.toBe('');
    expect(p.test('ab')).toBe(false);
    expect(programPattern('^(ab$')).toBe(p);
  });
});
