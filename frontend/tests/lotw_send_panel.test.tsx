// @vitest-environment jsdom
// The LoTW send panel when the backend cannot say what waits: the operator sees why instead of
// an empty place.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, expect, it, vi } from 'vitest';
import { installShim } from './shim';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let container: HTMLElement;
afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
});

it('shows a failed first lotw_sending in its error line', async () => {
  vi.resetModules();
  localStorage.setItem('vantrel.language', 'pl');
  installShim((command, args) => {
    const request = args.request as { command: string } | undefined;
    if (command === 'desktop_request' && request?.command === 'lotw_sending') throw 'nie udało się odczytać stanu wysyłki';
    return null;
  });
  const { LotwSendPanel } = await import('../src/confirmations/LotwPanels');
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(<LotwSendPanel run={async () => null} onSettings={() => {}} />));
  await vi.waitFor(() => expect(container.querySelector('[role="alert"]')?.textContent).toBe('nie udało się odczytać stanu wysyłki'));
  // Nothing else of the panel is there without a sending state.
  expect(container.querySelector('h3')).toBeNull();
});
