// @vitest-environment jsdom
// The confirmation dialog hosts the online services' panels on their own tabs once they are
// registered: in the fixed order, with the listener rule, and with the dialog's guarded actions.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MethodPanelProps } from '../src/confirmations/methodPanel';
import { installShim } from './shim';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let container: HTMLElement;

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
});

async function open(listener: boolean) {
  vi.resetModules();
  localStorage.setItem('vantrel.language', 'pl');
  installShim(() => null);
  const { SERVICE_METHODS } = await import('../src/confirmations/services');
  const { ConfirmationDialog } = await import('../src/confirmations/ConfirmationDialog');
  const panel = (name: string) =>
    function Panel({ guard }: MethodPanelProps) {
      return (
        <button type="button" onClick={() => void guard(async () => Promise.reject(new Error(`${name} failed`)))}>
          {`${name} panel`}
        </button>
      );
    };
  SERVICE_METHODS.qrz = { label: 'QRZ.com', panel: panel('qrz') };
  SERVICE_METHODS.eqsl = { label: 'eQSL', panel: panel('eqsl') };
  SERVICE_METHODS.lotw = { label: 'LoTW', panel: panel('lotw') };
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(<ConfirmationDialog listener={listener} rows={[]} scope={null} run={async () => null} onSettings={() => {}} />));
}

const tabs = () => Array.from(container.querySelectorAll('[role="group"] button')).map((b) => [b.textContent, b.getAttribute('aria-pressed')]);

describe('the service tabs', () => {
  it('come in their order, the first one open, and their failures reach the dialog', async () => {
    await open(false);
    expect(tabs()).toEqual([
      ['QRZ.com', 'true'],
      ['eQSL', 'false'],
      ['LoTW', 'false'],
      ['Plik QSL', 'false'],
    ]);
    const body = Array.from(container.querySelectorAll('button')).find((b) => b.textContent === 'qrz panel')!;
    await act(async () => body.click());
    expect(container.querySelector('[role="alert"]')?.textContent).toBe('qrz failed');
  });

  it('leave a listener only eQSL, with the hint', async () => {
    await open(true);
    expect(tabs()).toEqual([['eQSL', 'true']]);
    expect(container.textContent).toContain('Nasłuch potwierdza karta QSL albo eQSL.');
  });
});
