import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { errorText, listenChanged, sendRequest } from '../bridge';
import { translate } from '../language';
import type { Snapshot } from '../types/snapshot';

export interface SnapshotFeed {
  snapshot: Snapshot | null;
  snapshotRef: MutableRefObject<Snapshot | null>;
  // Moves on after every change the screens should reload for.
  version: number;
  bumpVersion: () => void;
  advanceAfterRequest: () => void;
  refreshSnapshot: () => Promise<void>;
  readShowingErrors: () => void;
  // False once the frame is gone: late replies are dropped.
  alive: MutableRefObject<boolean>;
}

// The snapshot the frame shows: read at the start, after every change notification (a burst
// read once) and when the window gets its focus back.
export function useSnapshotFeed(showError: (text: string) => void): SnapshotFeed {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [version, setVersion] = useState(0);
  const alive = useRef(true);
  const sequence = useRef(0);
  const snapshotRef = useRef<Snapshot | null>(null);
  const changeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const report = useRef(showError);
  report.current = showError;

  const bumpVersion = useCallback(() => setVersion((v) => v + 1), []);

  // After a request of ours, the view moves on and the snapshot is read again; the changes it
  // announced meanwhile are seen by that read, so their own pending read is not needed. Every
  // screen then reloads once per request instead of twice, which a large log feels.
  const advanceAfterRequest = useCallback(() => {
    clearTimeout(changeTimer.current);
    setVersion((v) => v + 1);
  }, []);

  // Reads the snapshot; only the read started last may set it. A read overtaken by a later one
  // (a change notification's) ends with that one, so whoever waits for it (a request holding the
  // screen busy) goes on only once the screen shows a state at least as fresh as its own, never
  // with the controls back on over the state from before the request. The promise fails when
  // the read it ends with fails and is still the latest one.
  const newestRead = useRef<Promise<void>>(Promise.resolve());
  const refreshSnapshot = useCallback(async (): Promise<void> => {
    const mine = ++sequence.current;
    const read = sendRequest({ command: 'snapshot' }).then((answer) => {
      if (mine !== sequence.current || !alive.current) return;
      snapshotRef.current = answer;
      setSnapshot(answer);
    });
    newestRead.current = read;
    try {
      await read;
    } catch (failure) {
      if (mine === sequence.current && alive.current) throw failure;
    }
    for (let settled = read; newestRead.current !== settled && alive.current; ) {
      settled = newestRead.current;
      try {
        await settled;
      } catch (failure) {
        if (newestRead.current === settled && alive.current) throw failure;
      }
    }
  }, []);

  const readShowingErrors = useCallback(() => {
    refreshSnapshot().catch((failure) => alive.current && report.current(errorText(failure)));
  }, [refreshSnapshot]);

  // Change notifications and window focus: one read 100 ms after the last of a burst.
  useEffect(() => {
    alive.current = true;
    const schedule = () => {
      clearTimeout(changeTimer.current);
      // The version moves on with the snapshot read after the change, so a screen that reloads
      // for it sees the counts of the same moment.
      changeTimer.current = setTimeout(() => {
        refreshSnapshot()
          .catch((failure) => alive.current && report.current(errorText(failure)))
          .finally(() => alive.current && setVersion((v) => v + 1));
      }, 100);
    };
    let unlisten: (() => void) | undefined;
    let gone = false;
    listenChanged(schedule).then(
      (fn) => {
        if (gone) fn();
        else unlisten = fn;
        readShowingErrors();
      },
      (failure) => {
        if (gone) return;
        report.current(translate('Nie działają powiadomienia o zmianach. {0}', { 0: errorText(failure) }));
        readShowingErrors();
      },
    );
    // The window's focus reads again when the operator comes back to it; the focus it takes
    // as it first appears finds nothing new, and would have every screen read its first data
    // twice.
    let away = false;
    const leave = () => (away = true);
    const back = () => {
      if (!away) return;
      away = false;
      schedule();
    };
    window.addEventListener('blur', leave);
    window.addEventListener('focus', back);
    return () => {
      gone = true;
      alive.current = false;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node: the cleanup bumps whatever it holds then
      sequence.current++;
      clearTimeout(changeTimer.current);
      window.removeEventListener('blur', leave);
      window.removeEventListener('focus', back);
      unlisten?.();
    };
  }, [readShowingErrors, refreshSnapshot]);

  // A shown pairing code expires: read again one second after its end.
  useEffect(() => {
    const pairing = snapshot?.pairing;
    if (!pairing || typeof pairing.open_seconds !== 'number' || pairing.pending !== null) return;
    const timer = setTimeout(readShowingErrors, (pairing.open_seconds + 1) * 1000);
    return () => clearTimeout(timer);
  }, [snapshot, readShowingErrors]);

  return { snapshot, snapshotRef, version, bumpVersion, advanceAfterRequest, refreshSnapshot, readShowingErrors, alive };
}
