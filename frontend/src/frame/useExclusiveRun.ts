import { useCallback, useRef, useState, type MutableRefObject } from 'react';
import type { AnyExclusiveRequest, AnyRequest, ExclusiveCommand, ReplyOf, RequestOf } from '../api';
import { errorText, keyringRefused, sendRequest } from '../bridge';
import { translate } from '../language';
import { BusyError } from '../shared';
import type { SnapshotFeed } from './useSnapshotFeed';

export const BUSY_TEXT = 'Operacja jest już w toku.';

// What "Check again" does after the keyring refused an operation: it repeats the operation, and
// so the keyring asks again. The first start says what it sets up.
export function askAgainText(request: AnyRequest): string {
  if (request.command === 'init')
    return translate('„Sprawdź ponownie” jeszcze raz poprosi magazyn kluczy i przygotuje ten komputer z tym, co wpisano: system znów pokaże okno z hasłem.');
  if (request.command === 'restore_recovery')
    return translate('„Sprawdź ponownie” jeszcze raz poprosi magazyn kluczy i odzyska dziennik z wybranego pakietu: system znów pokaże okno z hasłem.');
  return translate('„Sprawdź ponownie” ponowi tę operację i jeszcze raz poprosi magazyn kluczy: system znów pokaże okno z hasłem.');
}

// An operation the keyring refused, with the banner text that says so.
export interface KeyringRefusal {
  request: AnyExclusiveRequest;
  text: string;
}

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
  // the failure to the caller instead of the message line. What changes nothing may also pass
  // the gate at once (readPastGate), as the table's reads do while an import runs.
  runExclusive: <C extends ExclusiveCommand>(request: RequestOf<C>, report?: boolean) => Promise<ReplyOf<C>>;
  // As runExclusive, with the failure left to the caller.
  runSilent: <C extends ExclusiveCommand>(request: RequestOf<C>) => Promise<ReplyOf<C>>;
  // The last reported operation that the system keyring refused, until another one starts: the
  // frame's "Check again" repeats it while the banner shows its text.
  refused: KeyringRefusal | null;
  // A change the gate lets by while an operation holds it, then the view read again with no
  // failure of that shown: the radio bar's save after typing, which must not refuse the Enter
  // that follows it.
  runQuiet: <C extends ExclusiveCommand>(request: RequestOf<C>) => Promise<ReplyOf<C>>;
  // A change the gate lets by while an operation holds it, and nothing else: the
  // synchronisation, which keeps a flag of its own and reads the view itself, so that an
  // operation may start while it runs; and the update check's setting, which may change at any
  // time.
  runPast: <C extends ExclusiveCommand>(request: RequestOf<C>) => Promise<ReplyOf<C>>;
}

// The frame's exclusive gate: the busy flag, the error and the notice of the last operation,
// and the snapshot after each: its reply when that is the snapshot, else read again.
export function useExclusiveRun(feed: SnapshotFeed, messages: PageMessages): ExclusiveRun {
  const [busy, setBusy] = useState(false);
  const [busyWith, setBusyWith] = useState('');
  const busyRef = useRef(false);
  const [refused, setRefused] = useState<KeyringRefusal | null>(null);
  const { advanceAfterRequest, refreshSnapshot, takeReply, expectReply, alive } = feed;
  const { setError, setSuccess } = messages;

  const runExclusive = useCallback(
    async <C extends ExclusiveCommand>(request: RequestOf<C>, report = true): Promise<ReplyOf<C>> => {
      if (busyRef.current) throw new BusyError(translate(BUSY_TEXT));
      busyRef.current = true;
      setBusy(true);
      setBusyWith(request.command);
      setError('');
      setSuccess('');
      setRefused(null);
      const taken = expectReply(request);
      try {
        let reply: ReplyOf<C>;
        try {
          reply = await sendRequest(request);
        } catch (failure) {
          if (report && alive.current) {
            if (keyringRefused(failure)) {
              const text = `${errorText(failure)} ${askAgainText(request as AnyRequest)}`;
              setRefused({ request: request as AnyExclusiveRequest, text });
              setError(text);
            } else setError(errorText(failure));
          }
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
    async <C extends ExclusiveCommand>(request: RequestOf<C>): Promise<ReplyOf<C>> => {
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

  const runSilent = useCallback(<C extends ExclusiveCommand>(request: RequestOf<C>) => runExclusive(request, false), [runExclusive]);
  const runPast = useCallback(<C extends ExclusiveCommand>(request: RequestOf<C>) => sendRequest(request), []);

  return { busy, busyWith, busyRef, runExclusive, runSilent, runQuiet, runPast, refused };
}
