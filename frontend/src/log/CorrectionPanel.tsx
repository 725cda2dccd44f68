// The side editor beside the table: quick correction of an active contact, with its history
// and a trash control.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { readPastGate } from '../bridge';
import { translate, useLanguage } from '../language';
import { ContactEditor } from './ContactEditor';
import { completeContact } from '../kit/facts';
import { historyEntries, minuteText, type HistoryEntry } from './record';
import { Icon } from '../icons';
import type { Json } from '../types/json';
import type { QsoView, SignedEvent } from '../types/log';

export interface Equipment {
  rigs: string[];
  antennas: string[];
}

export interface CorrectionPanelProps {
  row: QsoView;
  qso: Json;
  beside: string[];
  equipment: Equipment;
  programs: Json[];
  devices: Record<string, string>;
  busy: boolean;
  back: { call: string; search?: string } | null;
  closeRequested: boolean;
  onSave: (qso: Json) => Promise<unknown>;
  onRemove: () => Promise<unknown>;
  onCancel: () => void;
  onKeepEditing: () => void;
  onConfirm: () => void;
}

export function CorrectionPanel(props: CorrectionPanelProps) {
  const { row, qso, beside, equipment, programs, devices, busy, back, closeRequested, onSave, onRemove, onCancel, onKeepEditing, onConfirm } = props;
  // The history comes after the form: null while it is asked for, 'failed' when it could not be read.
  // Its lines are worded at each drawing, so that they follow a change of language.
  const [events, setEvents] = useState<readonly SignedEvent[] | null | 'failed'>(null);
  const language = useLanguage();
  const entries: HistoryEntry[] | null | 'failed' = useMemo(
    () => (Array.isArray(events) ? historyEntries(events) : (events as null | 'failed')),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the language words the lines
    [events, language],
  );
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    let live = true;
    setEvents(null);
    setConfirming(false);
    readPastGate({ command: 'history', id: row.id }).then(
      (reply) => live && setEvents(Array.isArray(reply) ? (reply as SignedEvent[]) : 'failed'),
      () => live && setEvents('failed'),
    );
    return () => {
      live = false;
    };
  }, [row.id]);

  const contact = completeContact(qso);
  const start = minuteText(contact.start_utc ?? '');
  // The form is there at once; while the history is still read, the panel says so.
  let history: ReactNode = null;
  if (entries === null)
    history = (
      <p className="correction-history history-loading" role="status">
        {translate('Wczytywanie historii…')}
      </p>
    );
  else if (entries !== 'failed' && entries.length > 0)
    history = (
      <section className="correction-history">
        <h3>{translate('Historia zmian')}</h3>
        <ol className="history-list">
          {entries.map((entry) => {
            const device = String(entry.event.body.device_id);
            return (
              <li key={entry.event.body.event_id}>
                <span>{minuteText(entry.event.body.timestamp)}</span> <span className="history-what">{entry.text}</span>{' '}
                <small className="history-device">· {devices[device] ?? device.slice(0, 8)}</small>
                {entry.passedOver && <p className="history-passed-over">{entry.passedOver}</p>}
              </li>
            );
          })}
        </ol>
      </section>
    );
  const trash = confirming ? (
    <div className="inline-confirm correction-trash" role="group">
      <strong>{translate('Przenieść do kosza?')}</strong> <span>{translate('Zmiana trafi też na inne urządzenia.')}</span>
      <button type="button" onClick={() => setConfirming(false)}>
        {translate('Anuluj')}
      </button>
      <button
        type="button"
        className="danger"
        disabled={busy}
        onClick={() => {
          setConfirming(false);
          void onRemove().catch(() => {});
        }}
      >
        {translate('Tak, przenieś do kosza')}
      </button>
    </div>
  ) : (
    <button
      type="button"
      className="icon-action danger correction-trash"
      aria-label={translate('Przenieś do kosza')}
      title={translate('Przenieś do kosza')}
      disabled={busy}
      onClick={() => setConfirming(true)}
    >
      <Icon name="trash" />
    </button>
  );
  return (
    <aside className={`correction-panel panel${back ? ' from-work' : ''}`} aria-label={translate('Szczegóły QSO {0}', { 0: contact.call })}>
      <h2 className="frame-title correction-title">
        {translate('Szczegóły QSO')} <code>{contact.call}</code> <span className="frame-aside">{`${start} UTC`}</span>
      </h2>
      <ContactEditor
        key={row.id}
        compact
        initial={contact}
        base={contact}
        beside={beside}
        equipment={equipment}
        onConfirm={onConfirm}
        programs={programs}
        busy={busy}
        onSave={(saved) => onSave(saved as unknown as Json)}
        onCancel={onCancel}
        closeRequested={closeRequested}
        onKeepEditing={onKeepEditing}
        title={translate('Szczegóły QSO · {0} · {1}', { 0: contact.call, 1: start })}
        saveLabel={back ? translate('Zapisz i wróć') : undefined}
        cancelLabel={back ? translate('Esc · wróć') : undefined}
        beforeFooter={history}
        footerStart={trash}
      />
    </aside>
  );
}

// The page's first side editor would pay for its form's first render and layout, most of a
// second on a busy machine: the form is drawn once out of sight while the operator looks at the
// table, and goes again at the next frame.
const WARM_CONTACT = completeContact({ call: 'SP1ABC', band: '20m', mode: 'SSB', start_utc: '2024-01-01T00:00:00Z' });
const nothing = async () => {};
export function EditorWarmUp({ programs, onDone }: { programs: Json[]; onDone: () => void }) {
  useEffect(() => {
    const frame = requestAnimationFrame(onDone);
    return () => cancelAnimationFrame(frame);
  }, [onDone]);
  return (
    <div className="editor-warm-up" aria-hidden="true" inert>
      <ContactEditor compact warmUp initial={WARM_CONTACT} base={WARM_CONTACT} programs={programs} onSave={nothing} onCancel={() => {}} />
    </div>
  );
}
