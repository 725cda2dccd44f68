import { whenSettled } from '../bridge';

// The UTC clock's next second held back while the station panel names a station or empties.
// Without compositing the web view paints a frame of many changes as the one box around them:
// a second falling in the frame of a naming had it paint everything from the radio bar to the
// foot of the contact list, twice the naming's own pixels. Held, the second comes a few frames
// later, on its own.
let holds = 0;
const waiting = new Set<() => void>();

// No hold keeps the clock longer than this, whatever becomes of the naming.
export const CLOCK_HOLD_MAX_MS = 900;
// The frames a naming is drawn in (the form's note, the side a frame later) before the page's
// settled mark is looked for.
const NAMING_FRAMES = 3;

function letGo() {
  if (--holds > 0) return;
  for (const tick of [...waiting]) {
    waiting.delete(tick);
    tick();
  }
}

// Holds the clock until the returned function is called (once counts) or CLOCK_HOLD_MAX_MS.
export function holdClock(): () => void {
  holds++;
  let held = true;
  const release = () => {
    if (!held) return;
    held = false;
    clearTimeout(bound);
    letGo();
  };
  const bound = setTimeout(release, CLOCK_HOLD_MAX_MS);
  return release;
}

// Lets the hold go once the naming's frames are drawn and the page is settled again (bridge.ts; the
// programs' panel is drawn a moment later, with their answer for the locator filled in); at once
// where the page draws no frames.
export function releaseAfterNaming(release: () => void) {
  if (typeof document === 'undefined' || document.hidden || typeof requestAnimationFrame !== 'function') {
    release();
    return;
  }
  let left = NAMING_FRAMES;
  const frame = () => {
    if (--left > 0) requestAnimationFrame(frame);
    else whenSettled(release);
  };
  requestAnimationFrame(frame);
}

// Runs `tick` now, or when the last hold is let go; the function returned forgets a held tick.
export function whenClockFree(tick: () => void): () => void {
  if (holds === 0) {
    tick();
    return () => {};
  }
  waiting.add(tick);
  return () => void waiting.delete(tick);
}

// The clock held from `leadMs` on (a little before the panel may change) until `drawn` has
// been called and the naming's frames are drawn, or until `end` where nothing was drawn.
export function clockTurn(leadMs: number): { drawn: () => void; end: () => void } {
  let release: (() => void) | null = null;
  let drawn = false;
  const lead = setTimeout(() => (release = holdClock()), leadMs);
  return {
    drawn: () => {
      if (drawn) return;
      drawn = true;
      clearTimeout(lead);
      if (release) releaseAfterNaming(release);
    },
    end: () => {
      clearTimeout(lead);
      if (!drawn) release?.();
    },
  };
}
