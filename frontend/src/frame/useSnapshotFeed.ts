import { useCallback, useEffect, useRef, useState, type MutableRefObject } from 'react';
import { errorText, holdSettled, listenChanged, readPastGate } from '../bridge';
import { kindOf } from '../types/requestKinds';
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
  takeReply: (request: { command: string }, reply: unknown) => boolean;
  // Called as a request of ours is sent; the returned function once its reply is taken (or it
  // failed). A notice's read waits meanwhile when the reply will be the snapshot.
  expectReply: (request: { command: string }) => () => void;
  readShowingErrors: () => void;
  // False once the frame is gone: late replies are dropped.
  alive: MutableRefObject<boolean>;
}

// The number of the backend's change notices that a snapshot or a notice carries; none from a
// backend that does not count them.
function noticeNumber(value: unknown): number | undefined {
  const notice = value !== null && typeof value === 'object' ? (value as { notice?: unknown }).notice : undefined;
  return typeof notice === 'number' && Number.isSafeInteger(notice) ? notice : undefined;
}

// The snapshot the frame shows: read at the start, after every change notification (a burst
// read once) and when the window gets its focus back; after a request of ours its reply when
// that is the snapshot.
//
// One rule: read when a notice is numbered above the snapshot shown. The backend numbers its
// notices, a snapshot carries every change announced up to its number, and a write's snapshot
// reply carries the number of the write's own notice; so the notice of our own write is covered
// by its reply, and a change made elsewhere has a number above it unless the reply holds it.
// A notice without a number (or the window's focus) is always read for.
export function useSnapshotFeed(showError: (text: string) => void): SnapshotFeed {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [version, setVersion] = useState(0);
  const alive = useRef(true);
  const sequence = useRef(0);
  const snapshotRef = useRef<Snapshot | null>(null);
  const changeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // The page is not settled while a read after a notice waits for the end of its burst.
  const readHeld = useRef<() => void>(() => {});
  const dropRead = useCallback(() => {
    clearTimeout(changeTimer.current);
    readHeld.current();
  }, []);
  const report = useRef(showError);
  report.current = showError;
  // The number of the snapshot shown, and the highest notice the pending read is for
  // (Infinity: one that no snapshot covers by number).
  const shown = useRef<number | undefined>(undefined);
  const heard = useRef(0);
  // Requests of ours whose snapshot reply is still to come, and the scheduling of a read.
  const replying = useRef(0);
  const schedule = useRef<() => void>(() => {});

  // Shows a snapshot unless the one shown covers more notices; a pending read it makes
  // needless goes. False when it is not shown.
  const show = useCallback((answer: Snapshot): boolean => {
    const notice = noticeNumber(answer);
    if (notice !== undefined && shown.current !== undefined && notice < shown.current) return false;
    snapshotRef.current = answer;
    setSnapshot(answer);
    shown.current = notice;
    if (notice !== undefined && heard.current <= notice) {
      dropRead();
      heard.current = 0;
    }
    return true;
  }, [dropRead]);

  const bumpVersion = useCallback(() => setVersion((v) => v + 1), []);

  // After a request of ours, the view moves on and the snapshot is read again; the changes it
  // announced meanwhile are seen by that read, so their own pending read is not needed. Every
  // screen then reloads once per request instead of twice, which a large log feels.
  const advanceAfterRequest = useCallback(() => {
    dropRead();
    heard.current = 0;
    setVersion((v) => v + 1);
  }, [dropRead]);

  // A numbered snapshot reply covers the request's own notice: shown, it is the read.
  const takeReply = useCallback(
    (request: { command: string }, reply: unknown): boolean => {
      if (kindOf(request.command)?.reply !== 'Snapshot' || noticeNumber(reply) === undefined || !alive.current) return false;
      setVersion((v) => v + 1);
      show(reply as Snapshot);
      return true;
    },
    [show],
  );

  // A write's own notice usually comes before its reply; on a busy machine the reply may come
  // later than the notice's read would go out. The reply covers that notice, so the read waits
  // for it and goes out only for what the reply does not cover.
  const expectReply = useCallback((request: { command: string }) => {
    if (kindOf(request.command)?.reply !== 'Snapshot') return () => {};
    replying.current++;
    let done = false;
    return () => {
      if (done) return;
      done = true;
      if (--replying.current === 0 && heard.current > 0) schedule.current();
    };
  }, []);

  // Reads the snapshot; only the read started last may set it. A read overtaken by a later one
  // (a change notification's) ends with that one, so whoever waits for it (a request holding the
  // screen busy) goes on only once the screen shows a state at least as fresh as its own, never
  // with the controls back on over the state from before the request. The promise fails when
  // the read it ends with fails and is still the latest one.
  const newestRead = useRef<Promise<void>>(Promise.resolve());
  const refreshSnapshot = useCallback(async (): Promise<void> => {
    const mine = ++sequence.current;
    const read = readPastGate({ command: 'snapshot' }).then((answer) => {
      if (mine !== sequence.current || !alive.current) return;
      show(answer);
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
    const read = () => {
      dropRead();
      // The version moves on with the snapshot read after the change, so a screen that reloads
      // for it sees the counts of the same moment.
      const release = holdSettled();
      readHeld.current = release;
      changeTimer.current = setTimeout(() => {
        if (replying.current > 0) return release();
        heard.current = 0;
        refreshSnapshot()
          .catch((failure) => alive.current && report.current(errorText(failure)))
          .finally(() => alive.current && setVersion((v) => v + 1));
        release();
      }, 100);
    };
    schedule.current = read;
    const noticed = (event: { payload: unknown }) => {
      const notice = noticeNumber(event?.payload) ?? Infinity;
      if (shown.current !== undefined && notice <= shown.current) return;
      heard.current = Math.max(heard.current, notice);
      read();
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
      heard.current = Infinity;
      read();
    };
    window.addEventListener('blur', leave);
    window.addEventListener('focus', back);
    return () => {
      gone = true;
      alive.current = false;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node: the cleanup bumps whatever it holds then
      sequence.current++;
      dropRead();
      window.removeEventListener('blur', leave);
      window.removeEventListener('focus', back);
      unlisten?.();
    };
  }, [dropRead, readShowingErrors, refreshSnapshot]);

  // A shown pairing code expires: read again one second after its end.
  useEffect(() => {
    const pairing = snapshot?.pairing;
    if (!pairing || typeof pairing.open_seconds !== 'number' || pairing.pending !== null) return;
    const timer = setTimeout(readShowingErrors, (pairing.open_seconds + 1) * 1000);
    return () => clearTimeout(timer);
  }, [snapshot, readShowingErrors]);

  return {
    snapshot,
    snapshotRef,
    version,
    bumpVersion,
    advanceAfterRequest,
    refreshSnapshot,
    takeReply,
    expectReply,
    readShowingErrors,
    alive,
  };
}
