// @vitest-environment jsdom
// The frame's shared pieces: the error boundary, the modal dialog and the product mark.
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { BrandMark, ScreenErrorBoundary, WorkspaceModal } from '../src/shared';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | undefined;
let container: HTMLElement;
async function render(node: React.ReactNode) {
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(node));
}
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  document.body.innerHTML = '';
  localStorage.clear();
  vi.restoreAllMocks();
});

function Broken({ fail }: { fail: boolean }): React.ReactNode {
  if (fail) throw new Error('bad column layout');
  return <p>table</p>;
}

describe('ScreenErrorBoundary', () => {
  it('contains a failure; restoring the table view removes only the table layouts', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('vantrel.table.v2:abc', '{}');
    localStorage.setItem('vantrel.tablet', 'x');
    localStorage.setItem('vantrel.language', 'en');
    let fail = true;
    const Probe = () => <Broken fail={fail} />;
    await render(
      <ScreenErrorBoundary reset="log">
        <Probe />
      </ScreenErrorBoundary>,
    );
    expect(container.querySelector('[role="alert"]')?.textContent).toContain('bad column layout');
    fail = false;
    await act(async () => (container.querySelector('button.primary') as HTMLButtonElement).click());
    expect(container.textContent).toBe('table');
    expect(Object.keys(localStorage).sort()).toEqual(['vantrel.language']);
  });

  it('leaves a failure behind when the reset value changes', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail = true;
    const Probe = () => <Broken fail={fail} />;
    await render(
      <ScreenErrorBoundary reset="log">
        <Probe />
      </ScreenErrorBoundary>,
    );
    expect(container.querySelector('.screen-error')).not.toBeNull();
    fail = false;
    await act(async () =>
      root!.render(
        <ScreenErrorBoundary reset="operating">
          <Probe />
        </ScreenErrorBoundary>,
      ),
    );
    expect(container.textContent).toBe('table');
  });
});

describe('WorkspaceModal', () => {
  it('asks its owner on Escape, which may refuse while busy, and gives the focus back', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const closes: string[] = [];
    function Owner({ busy }: { busy: boolean }) {
      const [open, setOpen] = useState(true);
      return open ? (
        <WorkspaceModal title="Potwierdzenia" className="confirmation-modal" onClose={() => (busy ? closes.push('refused') : (closes.push('closed'), setOpen(false)))}>
          <input aria-label="inside" />
        </WorkspaceModal>
      ) : null;
    }
    await render(<Owner busy />);
    const dialog = document.querySelector('dialog')!;
    expect(dialog.className).toBe('workspace-modal confirmation-modal');
    expect(dialog.getAttribute('aria-labelledby')).toBe(dialog.querySelector('h2')!.id);
    const escape = () => act(async () => void dialog.dispatchEvent(new Event('cancel', { cancelable: true })));
    await escape();
    expect(closes).toEqual(['refused']);
    expect(document.querySelector('dialog')).not.toBeNull();
    await act(async () => root!.render(<Owner busy={false} />));
    (document.querySelector('dialog input') as HTMLInputElement).focus();
    await escape();
    expect(closes).toEqual(['refused', 'closed']);
    expect(document.querySelector('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe('BrandMark', () => {
  it('gives every mark its own gradient', async () => {
    await render(
      <>
        <BrandMark size={28} />
        <BrandMark className="about-logo" size={64} />
      </>,
    );
    const ids = Array.from(container.querySelectorAll('linearGradient')).map((g) => g.id);
    expect(new Set(ids).size).toBe(2);
    for (const id of ids) {
      expect(id).toMatch(/^vantrel-mark-[^:]+$/);
      expect(container.querySelector(`g[fill="url(#${id})"]`)).not.toBeNull();
    }
    expect(container.querySelector('svg')!.getAttribute('aria-hidden')).toBe('true');
  });
});
