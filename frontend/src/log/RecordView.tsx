// One contact in a dialog: its facts, confirmations, history and, when devices changed it
// independently, the versions side by side for the operator to choose from.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { errorText, readPastGate } from '../bridge';
import { translate, useLanguage } from '../language';
import { WorkspaceModal } from '../shared';
import { ContactEditor } from './ContactEditor';
import {
  SECTION_TITLES,
  completeContact,
  contactDifference,
  contactFacts,
  currentContact,
  factKey,
  viewHeads,
  type Contact,
  type Fact,
  type Section,
} from '../kit/facts';
import { compareVersions, historyEntries, minuteText, peerFact, type Comparison, type HistoryEntry } from './record';
import type { Json } from '../types/json';
import type { Proof, QsoView, SignedEvent } from '../types/log';
import './record.css';

export interface RecordEditor {
  id: string;
  qso: Json;
  expectedHeads: string[];
  restore: boolean;
  row: QsoView;
  title: string;
}

export interface RecordViewProps {
  row: QsoView;
  busy: boolean;
  programs: Json[];
  // Device names by id, for the history and the versions; an unknown device by its id's start.
  devices?: Record<string, string>;
  editor: RecordEditor | null;
  closeRequested: boolean;
  edit: (qso: Json) => void;
  save: (qso: Json) => Promise<unknown>;
  cancelEdit: () => void;
  requestDiscard: () => void;
  onKeepEditing: () => void;
  close: () => void;
  remove: () => Promise<unknown>;
  erase?: () => Promise<unknown>;
}

export function RecordSection({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="record-section">
      <h3>{title}</h3>
      {children}
    </section>
  );
}

export function FactGrid({ facts }: { facts: Fact[] }) {
  return (
    <dl className="fact-grid record-facts">
      {facts.map((fact) => (
        <div key={factKey(fact)}>
          <dt>{fact.label}</dt>
          <dd>{fact.value}</dd>
        </div>
      ))}
    </dl>
  );
}

export function ContactFactsView({ contact, extra = [], leaveOut = [] }: { contact: Contact; extra?: Fact[]; leaveOut?: string[] }) {
  const facts = [...contactFacts(contact), ...extra].filter((f) => !f.headline && !f.redundant && !leaveOut.includes(factKey(f)));
  const of = (section: Section) => facts.filter((f) => f.section === section);
  const title = (section: Section) => translate(SECTION_TITLES[section]);
  const note = of('note')[0];
  const other = of('other');
  return (
    <>
      {of('remote').length > 0 && (
        <RecordSection title={title('remote')}>
          <FactGrid facts={of('remote')} />
        </RecordSection>
      )}
      {of('contact').length > 0 && (
        <RecordSection title={title('contact')}>
          <FactGrid facts={of('contact')} />
        </RecordSection>
      )}
      {note && (
        <RecordSection title={translate('Notatka')}>
          <p className="record-note">{note.value}</p>
        </RecordSection>
      )}
      <RecordSection title={title('confirmations')}>
        {of('confirmations').length > 0 ? (
          <FactGrid facts={of('confirmations')} />
        ) : (
          <p className="record-empty">{translate('Brak zapisanych potwierdzeń')}</p>
        )}
      </RecordSection>
      {of('station').length > 0 && (
        <RecordSection title={title('station')}>
          <FactGrid facts={of('station')} />
        </RecordSection>
      )}
      {other.length > 0 && (
        <details className="disclosure">
          <summary>{`${title('other')} (${other.length})`}</summary>
          <FactGrid facts={other} />
        </details>
      )}
    </>
  );
}

const deviceLabel = (devices: Record<string, string>, id: string) => devices[id] ?? `${translate('urządzenie')} ${id.slice(0, 8)}`;

export function ConflictTable({
  comparison,
  busy,
  edit,
  devices = {},
}: {
  comparison: Comparison;
  busy: boolean;
  edit: (contact: Contact) => void;
  devices?: Record<string, string>;
}) {
  const { versions, differing } = comparison;
  const labelOf = (key: string) => versions.map((v) => v.facts.get(key)).find(Boolean)?.label ?? key;
  return (
    <div className="conflict-scroll">
      <table className="conflict-table">
        <thead>
          <tr>
            <th />
            {versions.map((v, index) => (
              <th key={v.head} scope="col">
                {translate('Wersja')} {index + 1}
                <div className="fact-sub">{deviceLabel(devices, v.author)}</div>
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {differing.length === 0 ? (
            <tr>
              <td colSpan={versions.length + 1}>{translate('Wersje mają tę samą treść.')}</td>
            </tr>
          ) : (
            differing.map((key) => (
              <tr key={key}>
                <th scope="row">{labelOf(key)}</th>
                {versions.map((v) => (
                  <td key={v.head}>{v.facts.get(key)?.value ?? '—'}</td>
                ))}
              </tr>
            ))
          )}
        </tbody>
        <tfoot>
          <tr>
            <td />
            {versions.map((v) => (
              <td key={v.head}>
                {v.contact ? (
                  <button type="button" disabled={busy} onClick={() => edit(v.contact!)}>
                    {translate('Wybierz tę wersję')}
                  </button>
                ) : (
                  translate('Usunięto wpis')
                )}
              </td>
            ))}
          </tr>
        </tfoot>
      </table>
    </div>
  );
}

type Asked = 'remove' | 'erase' | null;

export function RecordView(props: RecordViewProps) {
  const { row, busy, programs, editor, closeRequested, edit, save, cancelEdit, requestDiscard, onKeepEditing, close, remove, erase } = props;
  const [events, setEvents] = useState<SignedEvent[] | null>(null);
  const [historyError, setHistoryError] = useState('');
  const [asked, setAsked] = useState<Asked>(null);
  const [proofs, setProofs] = useState<Proof[] | 'failed' | null>(null);
  const [saved, setSaved] = useState(false);
  const cancelButton = useRef<HTMLButtonElement>(null);

  // One load per contact and heads; a load overtaken by the next one, or by closing, is dropped.
  const headsKey = viewHeads(row).join(',');
  useEffect(() => {
    let live = true;
    setEvents(null);
    setHistoryError('');
    setProofs(null);
    setAsked(null);
    readPastGate({ command: 'history', id: row.id }).then(
      (reply) => live && setEvents(Array.isArray(reply) ? reply : []),
      (failure) => live && setHistoryError(errorText(failure)),
    );
    readPastGate({ command: 'peers' }).then(
      (reply) => {
        if (!live) return;
        const list = reply && Array.isArray(reply.proofs) ? reply.proofs : null;
        setProofs(list ? list.filter((p) => p?.proof?.body?.qso_id === row.id) : 'failed');
      },
      () => live && setProofs('failed'),
    );
    return () => {
      live = false;
    };
  }, [row.id, headsKey]);

  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), 4000);
    return () => clearTimeout(timer);
  }, [saved]);

  useEffect(() => {
    if (asked) cancelButton.current?.focus();
  }, [asked]);

  // Worded again when the language changes.
  const language = useLanguage();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the language words the lines
  const entries: HistoryEntry[] = useMemo(() => (events ? historyEntries(events) : []), [events, language]);
  const current = currentContact(row);
  const latest = entries.find((e) => e.contact)?.contact ?? null;
  const shown = current ?? latest;
  const comparison = useMemo(() => (row.conflict ? compareVersions(row) : null), [row]);
  const editing = editor !== null;

  const call = shown?.call || translate('Usunięta łączność');
  const heading = (
    <span className="record-title">
      {editing && <span className="record-title-action">{editor.title}</span>}
      <span className="record-title-call">{call}</span>
      {!editing && shown && !row.conflict && (
        <>
          {shown.band && <span className="badge">{shown.band}</span>}
          {shown.mode && <span className="badge">{shown.mode}</span>}
        </>
      )}
      {!editing && row.conflict && <span className="badge amber">{translate('Konflikt')}</span>}
      {!editing && !row.conflict && row.deleted && <span className="badge muted">{translate('W koszu')}</span>}
      {!editing && row.unshared && (
        <span
          className="badge amber"
          title={translate(
            'Zapisana na tym komputerze po tym, jak usunięto go z urządzeń dziennika, zanim się o tym dowiedział: zostaje tutaj, ale żadne inne urządzenie jej nie dostanie.',
          )}
        >
          {translate('Nieudostępniona: ten komputer usunięto')}
        </span>
      )}
    </span>
  );
  const titleText = editing ? `${editor.title} ${call}` : call;

  const carryOut = async (action: () => Promise<unknown>) => {
    try {
      await action();
      setAsked(null);
    } catch {
      // The gate shows the failure on the page; the question stays.
    }
  };

  let body: ReactNode;
  if (editing) {
    const base = row.conflict || row.deleted ? null : current;
    body = (
      <ContactEditor
        key={`${row.id}:${editor.title}`}
        initial={completeContact(editor.qso)}
        base={base}
        programs={programs}
        title={editor.title}
        busy={busy}
        closeRequested={closeRequested}
        onKeepEditing={onKeepEditing}
        onCancel={cancelEdit}
        onSave={async (contact) => {
          await save(contact as unknown as Json);
          setSaved(true);
        }}
      />
    );
  } else {
    const fact = proofs && !row.deleted ? peerFact(proofs) : null;
    const versionButton = (entry: HistoryEntry) =>
      entry.contact && (row.deleted || row.conflict || !current || contactDifference(current, entry.contact).length > 0);
    const question: Record<'erase' | 'remove-deleted' | 'remove', [string, string]> = {
      erase: [
        'Usunąć na zawsze? Łączność zniknie z kosza na wszystkich urządzeniach i nie da się jej przywrócić.',
        'Tak, usuń na zawsze',
      ],
      'remove-deleted': ['Pozostawić wpis w koszu?', 'Tak, pozostaw w koszu'],
      remove: ['Przenieść do kosza? Zmiana trafi też na inne urządzenia.', 'Tak, przenieś do kosza'],
    };
    const askedKey = asked === 'erase' ? 'erase' : asked === 'remove' ? (row.deleted ? 'remove-deleted' : 'remove') : null;
    body = (
      <div className="record-view">
        {row.conflict && comparison && (
          <>
            <p className="record-callout warn">
              {translate('Urządzenia zmieniły ten wpis niezależnie. Wybierz wersję do zachowania — żadna nie zostanie wybrana automatycznie.')}
            </p>
            <ConflictTable comparison={comparison} busy={busy} devices={props.devices} edit={(c) => edit(c as unknown as Json)} />
          </>
        )}
        {row.deleted && !row.conflict && (
          <p className="record-callout">{translate('Wpis jest w koszu. Przywróć ostatnią wersję albo wybierz starszą z historii.')}</p>
        )}
        {shown ? (
          <ContactFactsView contact={shown} extra={fact ? [fact] : []} leaveOut={comparison?.differing ?? []} />
        ) : (
          events === null && !historyError && <p>{translate('Wczytywanie…')}</p>
        )}
        <details className="disclosure record-history" open={row.deleted || undefined}>
          <summary>
            {translate('Historia zmian')}
            {events && ` (${entries.length})`}
          </summary>
          {historyError && <p role="alert">{historyError}</p>}
          {events === null && !historyError && <p>{translate('Wczytywanie historii…')}</p>}
          <ol className="history-list">
            {entries.map((entry) => (
              <li key={entry.event.body.event_id}>
                <span>{`${minuteText(entry.event.body.timestamp)} UTC`}</span> <span className="history-what">{entry.text}</span>{' '}
                <span className="history-device">{deviceLabel(props.devices ?? {}, String(entry.event.body.device_id))}</span>
                {entry.passedOver && <p className="history-passed-over">{entry.passedOver}</p>}
                {versionButton(entry) && (
                  <button type="button" className="section-action" disabled={busy} onClick={() => edit(entry.contact as unknown as Json)}>
                    {row.deleted ? translate('Przywróć tę wersję') : translate('Użyj tej wersji')}
                  </button>
                )}
              </li>
            ))}
          </ol>
        </details>
        <p className="record-id">
          {translate('Identyfikator wpisu')} <code>{row.id}</code>
        </p>
        {askedKey ? (
          <footer className="record-footer footer-confirm">
            <span>{translate(question[askedKey][0])}</span>
            <button ref={cancelButton} type="button" disabled={busy} onClick={() => setAsked(null)}>
              {translate('Anuluj')}
            </button>
            <button type="button" className="danger" disabled={busy} onClick={() => void carryOut(askedKey === 'erase' ? erase! : remove)}>
              {translate(question[askedKey][1])}
            </button>
          </footer>
        ) : (
          <footer className="record-footer">
            {(!row.deleted || row.conflict) && (
              <button type="button" className="danger" disabled={busy} onClick={() => setAsked('remove')}>
                {row.deleted ? translate('Rozwiąż: pozostaw w koszu') : translate('Przenieś do kosza')}
              </button>
            )}
            {row.deleted && !row.conflict && erase && (
              <button type="button" className="danger" disabled={busy} onClick={() => setAsked('erase')}>
                {translate('Usuń na zawsze')}
              </button>
            )}
            <span className="footer-status" role="status">
              {saved ? translate('✓ Zapisano zmiany') : ''}
            </span>
            {!row.conflict && current && (
              <button type="button" className="primary" disabled={busy} onClick={() => edit(current as unknown as Json)}>
                {translate('Edytuj wpis')}
              </button>
            )}
            {row.deleted && !row.conflict && latest && (
              <button type="button" className="primary" disabled={busy} onClick={() => edit(latest as unknown as Json)}>
                {translate('Przywróć łączność')}
              </button>
            )}
          </footer>
        )}
      </div>
    );
  }

  return (
    <WorkspaceModal title={titleText} heading={heading} className="qso-record-modal" onClose={editing ? requestDiscard : close}>
      {body}
    </WorkspaceModal>
  );
}
