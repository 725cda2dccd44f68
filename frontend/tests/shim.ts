import { vi } from 'vitest';
import type { ShellEvent, Unlisten } from '../src/bridge';

// A stand-in for the shell's page bridge: answers come from `reply`, listeners are kept so a
// test can push events to them.
export function installShim(reply: (command: string, args: Record<string, unknown>) => unknown) {
  const handlers = new Map<string, Set<(event: ShellEvent) => void>>();
  let resolveListen: (() => void) | undefined;
  const shim = {
    desktop: true as const,
    invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => reply(command, args)),
    listen: vi.fn((event: string, handler: (event: ShellEvent) => void): Promise<Unlisten> => {
      const set = handlers.get(event) ?? new Set();
      handlers.set(event, set);
      set.add(handler);
      const unlisten = () => void set.delete(handler);
      if (shimControl.holdListen) {
        return new Promise<Unlisten>((resolve) => (resolveListen = () => resolve(unlisten)));
      }
      return Promise.resolve(unlisten);
    }),
  };
  const shimControl = {
    shim,
    holdListen: false,
    releaseListen: () => resolveListen?.(),
    emit: (event: string, payload: ShellEvent['payload']) =>
      handlers.get(event)?.forEach((handler) => handler({ event, payload })),
    count: (event: string) => handlers.get(event)?.size ?? 0,
  };
  window.__VANTREL__ = shim;
  return shimControl;
}
