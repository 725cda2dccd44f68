import { describe, expect, it, vi } from 'vitest';
import { loadRetried } from '../src/chunks';

describe('loadRetried', () => {
  it('asks once when the chunk comes, twice when it failed once, and lets the second failure stand', async () => {
    const cases: { outcomes: ('ok' | 'fail')[]; calls: number; result: string }[] = [
      { outcomes: ['ok'], calls: 1, result: 'module 1' },
      { outcomes: ['fail', 'ok'], calls: 2, result: 'module 2' },
      { outcomes: ['fail', 'fail', 'ok'], calls: 2, result: 'failure 2' },
    ];
    for (const { outcomes, calls, result } of cases) {
      let n = 0;
      const load = vi.fn(async () => {
        n += 1;
        if (outcomes[n - 1] === 'fail') throw new Error(`failure ${n}`);
        return `module ${n}`;
      });
      const got = await loadRetried(load, 0).catch((error: Error) => error.message);
      expect(got).toBe(result);
      expect(load).toHaveBeenCalledTimes(calls);
    }
  });
});
