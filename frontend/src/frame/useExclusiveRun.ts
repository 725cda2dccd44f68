import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import type { Command, ReplyOf, RequestOf } from '../api';
import { errorText, sendRequest } from '../bridge';
import { translate } from '../language';
import { BusyError } from '../shared';
import { KIND_COMMANDS, REQUEST_KINDS } from '../types/requestKinds';
import type { SnapshotFeed } from './useSnapshotFeed';

// Requests that never take the gate (the table's gate column): they run beside an operation on
// purpose. Other reads do take it, as a screen that shows itself busy meanwhile wants.
export const PASS_THROUGH: ReadonlySet<string> = new Set(KIND_COMMANDS.filter((c) => REQUEST_KINDS[c].gate === 'Beside'));

export const BUSY_TEXT = 'Operacja jest już w toku.';

// The message line above the section: one error and one notice, both cleared by the next run.
export function usePageMessages() {
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  return { error, setError, success, setSuccess };
}
export type PageMessages = ReturnType<typeof usePageMessages>;

export interface ExclusiveRun {
  busy: boolean;
  // The command that holds the gate, '' while none does: what the window says it is doing.
  busyWith: string;
  busyRef: MutableRefObject<boolean>;
  // One operation at a time; a second is refused while the first runs. `report` false leaves
  // the failure to the caller instead of the message line.
  runExclusive: <C extends Command>(request: RequestOf<C>, report?: boolean) => Promise<ReplyOf<C>>;
  // As runExclusive, with the failure left to the caller.
  runSilent: <C extends Command>(request: RequestOf<C>) => Promise<ReplyOf<C>>;
  // Beside the gate, and with no view re-read failure shown.
  runQuiet: <C extends Command>(request: RequestOf<C>) => Promise<ReplyOf<C>>;
}

// The frame's exclusive gate: the busy flag, the error and the notice of the last operation,
// and the snapshot after each: its reply when that is the snapshot, else read again.
export function useExclusiveRun(feed: SnapshotFeed, messages: PageMessages): ExclusiveRun {
  const [busy, setBusy] = useState(false);
  const [busyWith, setBusyWith] = useState('');
  const busyRef = useRef(false);
  const { advanceAfterRequest, refreshSnapshot, takeReply, expectReply, alive } = feed;
  const { setError, setSuccess } = messages;

  const runExclusive = useCallback(
    async <C extends Command>(request: RequestOf<C>, report = true): Promise<ReplyOf<C>> => {
      if (PASS_THROUGH.has(request.command)) return sendRequest(request);
      if (busyRef.current) throw new BusyError(translate(BUSY_TEXT));
      busyRef.current = true;
      setBusy(true);
      setBusyWith(request.command);
      setError('');
      setSuccess('');
      const taken = expectReply(request);
      try {
        let reply: ReplyOf<C>;
        try {
          reply = await sendRequest(request);
        } catch (failure) {
          if (report && alive.current) setError(errorText(failure));
          throw failure;
        }
        if (takeReply(request, reply)) return reply;
        advanceAfterRequest();
        taken();
        try {
          await refreshSnapshot();
        } catch (failure) {
          if (alive.current)
            setError(translate('Operacja wykonana, ale nie udało się odświeżyć widoku. {0}', { 0: errorText(failure) }));
        }
        return reply;
      } finally {
        taken();
        busyRef.current = false;
        if (alive.current) {
          setBusy(false);
          setBusyWith('');
        }
      }
    },
    [advanceAfterRequest, refreshSnapshot, takeReply, expectReply, alive, setError, setSuccess],
  );

  const runQuiet = useCallback(
    async <C extends Command>(request: RequestOf<C>): Promise<ReplyOf<C>> => {
      const taken = expectReply(request);
      try {
        const reply = await sendRequest(request);
        if (takeReply(request, reply)) return reply;
        advanceAfterRequest();
        taken();
        await refreshSnapshot().catch(() => {});
        return reply;
      } finally {
        taken();
      }
    },
    [advanceAfterRequest, refreshSnapshot, takeReply, expectReply],
  );

  const runSilent = useCallback(<C extends Command>(request: RequestOf<C>) => runExclusive(request, false), [runExclusive]);

  return { busy, busyWith, busyRef, runExclusive, runSilent, runQuiet };
}
