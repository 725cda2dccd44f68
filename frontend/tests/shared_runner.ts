// One request runner that several pages of a file use one after another, each with a context of
// its own (fresh storage), so that a file whose cases only read, or put back what they change,
// starts and fills a runner once. Unlike a runner that no page talks to, its notifications go to
// the page opened last, from before that page's first load on.
import type { Page } from 'playwright-core';
import { REQUEST } from './browser_support';
import { RequestProcess } from './request_process';

export class SharedRunner {
  private page?: Page;
  readonly runner: RequestProcess;

  constructor(env: Record<string, string> = {}) {
    this.runner = new RequestProcess(
      REQUEST,
      async (event, payload) => {
        await this.page
          ?.evaluate(([e, p]) => (window as unknown as { __vantrelEmit(e: unknown, p: unknown): void }).__vantrelEmit(e, p), [event, payload])
          .catch(() => {});
      },
      env,
    );
  }

  // For harness.open's `watch`: the page about to load is the one told from now on.
  follow = (page: Page) => {
    this.page = page;
  };

  async close() {
    this.page = undefined;
    await this.runner.close();
  }
}
