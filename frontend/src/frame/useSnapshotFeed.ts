import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { errorText, listenChanged, sendRequest } from '../bridge';
import { kindOf, noticeFollows } from '../types/requestKinds';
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
  // After a request of ours: shows its reply as the snapshot when its kind replies with one
  // and the view moves on, and says whether it did; else the caller reads the snapshot.
  takeReply: (request: { command: string; dry_run?: unknown }, reply: unknown) => boolean;
  readShowingErrors: () => void;
  // False once the frame is gone: late replies are dropped.
  alive: MutableRefObject<boolean>;
}

// The number of the backend's change notices that a snapshot or a notice carries; none from a
// backend that does not count them.
function changeNumber(value: unknown): number | undefined {
  const change = value !== null && typeof value === 'object' ? (value as { change?: unknown }).change : undefined;
  return typeof change === 'number' && Number.isSafeInteger(change) ? change : undefined;
}

// The snapshot the frame shows: read at the start, after every change notification (a burst
// read once) and when the window gets its focus back; after a request of ours its reply when
// that is the snapshot.
//
// The backend numbers its change notices, and a snapshot carries the number it read before it
// read the log: every change announced up to that number is in it, so a notice numbered no
// higher needs no read. A request's own notice comes after its reply was built, so it is
// numbered higher; when the reply's number is N, the notice numbered N + 1 is taken as the
// request's own and needs no read either. If another change slipped in first, that one holds
// N + 1 and the request's own notice a higher number, whose read sees both: nothing done
// elsewhere is missed. A notice without a number is read for, as always.
export function useSnapshotFeed(showError: (text: string) => void): SnapshotFeed {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [version, setVersion] = useState(0);
  const alive = useRef(true);
  const sequence = useRef(0);
  const snapshotRef = useRef<Snapshot | null>(null);
  const changeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const report = useRef(showError);
  report.current = showError;
  // The shown snapshot's number, and whether it is a request's own reply.
  const shownChange = useRef<number | undefined>(undefined);
  const shownOwn = useRef(false);
  // The numbers taken as our own requests' notices.
  const own = useRef(new Set<number>());
  // Notices the shown snapshot does not cover yet; and whether one without a number (or the
  // window's focus) asked for a read.
  const waiting = useRef(new Set<number>());
  const unnumbered = useRef(false);

  // Shows a snapshot unless the one shown is newer: its number is higher, or the same and it is
  // our own reply (which holds our change besides). `mine` is the number of the request's own
  // notice, for a reply. False when it is not shown.
  const show = useCallback((answer: Snapshot, reply: boolean, mine?: number): boolean => {
    const change = changeNumber(answer);
    const shown = shownChange.current;
    if (change !== undefined && shown !== undefined && (change < shown || (change === shown && shownOwn.current && !reply)))
      return false;
    snapshotRef.current = answer;
    setSnapshot(answer);
    shownChange.current = change;
    shownOwn.current = reply;
    if (change === undefined) {
      own.current.clear();
      waiting.current.clear();
      return true;
    }
    if (mine !== undefined) own.current.add(mine);
    for (const n of own.current) if (n <= change) own.current.delete(n);
    for (const n of waiting.current) if (n <= change || own.current.has(n)) waiting.current.delete(n);
    if (!waiting.current.size && !unnumbered.current) clearTimeout(changeTimer.current);
    return true;
  }, []);

  const bumpVersion = useCallback(() => setVersion((v) => v + 1), []);

  // After a request of ours, the view moves on and the snapshot is read again; the changes it
  // announced meanwhile are seen by that read, so their own pending read is not needed. Every
  // screen then reloads once per request instead of twice, which a large log feels.
  const advanceAfterRequest = useCallback(() => {
    clearTimeout(changeTimer.current);
    unnumbered.current = false;
    setVersion((v) => v + 1);
  }, []);

  const takeReply = useCallback(
    (request: { command: string; dry_run?: unknown }, reply: unknown): boolean => {
      const kind = kindOf(request.command);
      const change = changeNumber(reply);
      if (kind?.reply !== 'Snapshot' || change === undefined || !alive.current) return false;
      setVersion((v) => v + 1);
      show(reply as Snapshot, true, noticeFollows(kind.effect, request) ? change + 1 : undefined);
      return true;
    },
    [show],
  );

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
      show(answer, false);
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
  }, [show]);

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
        unnumbered.current = false;
        refreshSnapshot()
          .catch((failure) => alive.current && report.current(errorText(failure)))
          .finally(() => alive.current && setVersion((v) => v + 1));
      }, 100);
    };
    const noticed = (event: { payload: unknown }) => {
      const change = changeNumber(event?.payload);
      const shown = shownChange.current;
      if (change === undefined || shown === undefined) {
        unnumbered.current = true;
      } else {
        if (change <= shown || own.current.has(change)) return;
        waiting.current.add(change);
      }
      schedule();
    };
    let unlisten: (() => void) | undefined;
    let gone = false;
    listenChanged(noticed).then(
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
      unnumbered.current = true;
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

  return { snapshot, snapshotRef, version, bumpVersion, advanceAfterRequest, refreshSnapshot, takeReply, readShowingErrors, alive };
}
