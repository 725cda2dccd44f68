// The form in which one stored contact is corrected. It edits a copy and hands it to the host;
// against a base version it marks what changed and says so in its footer.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { CountryPicker } from '../country/CountryPicker';
import { translate } from '../language';
import { shapeTyped, upperTyped } from '../shared';
import { useVocabulary } from '../kit/vocabulary';
import { ReferenceCodesEditor } from '../programs/ReferenceCodesEditor';
import type { Reference as ProgramReference } from '../programs/programModel';
import { CALL_PATTERN, LabelledField, PropagationFields } from './ContactFields';
import { EditorConfirmations } from './EditorConfirmations';
import { useEditorSave } from './useEditorSave';
import {
  contactDifference,
  contactFields,
  factKey,
  fieldLabel,
  summariseChanges,
  type Contact,
} from '../kit/facts';
import { bandForHz, formatMegahertz, isInBand, locatorCase, parseMegahertz } from '../kit/locator';
import {
  isSectionOpen,
  keptFields,
  rememberSection,
  reportsForMode,
  timeText,
  typedInstant,
  withFields,
} from './record';
import type { Json } from '../types/json';
import type { ProgramEntry } from '../types/programs';

export interface ContactEditorProps {
  initial: Contact;
  base?: Contact | null;
  programs?: Json[];
  title?: string;
  busy?: boolean;
  onSave: (contact: Contact) => Promise<unknown>;
  onCancel: () => void;
  closeRequested?: boolean;
  onKeepEditing?: () => void;
  saveLabel?: string;
  cancelLabel?: string;
  compact?: boolean;
  // Drawn out of sight only to ready the code and the layout for a real one: takes no focus.
  warmUp?: boolean;
  beforeFooter?: ReactNode;
  footerStart?: ReactNode;
  beside?: string[];
  equipment?: { rigs: string[]; antennas: string[] };
  onConfirm?: () => void;
}

// Opening "Więcej pól" by itself when a change lands on one of its facts.
const MORE_FIELD_LABELS = [
  'Kraj', 'DXCC', 'Strefa CQ', 'Strefa ITU', 'IOTA', 'Stan / prowincja', 'Powiat / hrabstwo', 'Podemisja', 'Propagacja', 'Satelita',
];

const STATION_PATTERN = '[A-Z0-9\\/]+';
const LISTENER_PATTERN = '[A-Z0-9\\/\\-]+';
const TIME_PATTERN = '\\d{4}-\\d{2}-\\d{2}[ T]\\d{2}:\\d{2}(:\\d{2})?';

const copy = (contact: Contact): Contact => JSON.parse(JSON.stringify(contact)) as Contact;

export function ContactEditor(props: ContactEditorProps) {
  const {
    initial,
    base = null,
    programs = [],
    title = translate('Edycja łączności'),
    busy = false,
    onSave,
    onCancel,
    closeRequested = false,
    onKeepEditing,
    saveLabel = translate('Zapisz zmiany'),
    cancelLabel = translate('Anuluj'),
    compact = false,
    warmUp = false,
    beforeFooter,
    footerStart,
    beside,
    equipment,
    onConfirm,
  } = props;
  const vocabulary = useVocabulary();
  const [work, setWork] = useState<Contact>(() => copy(initial));
  const [frequencyText, setFrequencyText] = useState(() =>
    typeof initial.frequency_hz === 'number' ? formatMegahertz(initial.frequency_hz) : '',
  );
  const [typedTime, setTypedTime] = useState(() => timeText(initial.start_utc));
  const [open, setOpen] = useState(() => ({
    'more-fields': isSectionOpen('more-fields'),
    station: isSectionOpen('station'),
    'kept-fields': isSectionOpen('kept-fields'),
  }));
  const formRef = useRef<HTMLFormElement>(null);
  const callRef = useRef<HTMLInputElement>(null);
  const timeRef = useRef<HTMLInputElement>(null);

  const fields = contactFields(work);
  const dirty = JSON.stringify(work) !== JSON.stringify(initial);
  const changes = useMemo(() => (base ? contactDifference(base, work) : null), [base, work]);
  const changed = useMemo(() => new Set((changes ?? []).map(factKey)), [changes]);
  const canSave = !base || (changes?.length ?? 0) > 0;
  const listener = fields.SWL === 'Y';
  const mark = (section: string, label: string) => changed.has(`${section}:${translate(label)}`);

  const update = (next: Partial<Contact>) => setWork((w) => ({ ...w, ...next }));
  const setFields = (next: Record<string, string>) => setWork((w) => ({ ...w, fields: next }));
  const setField = (name: string, value: string) => setWork((w) => ({ ...w, fields: withFields(contactFields(w), { [name]: value }) }));

  useEffect(() => {
    if (!warmUp) callRef.current?.focus();
  }, [warmUp]);

  // A typed time that names no real instant is refused by the form, not quietly ignored.
  const timeInvalid = typedInstant(typedTime) === null;
  useEffect(() => {
    timeRef.current?.setCustomValidity(
      timeInvalid ? translate('Nie ma takiej chwili. Wpisz prawdziwą datę i czas UTC, np. 2026-09-17 21:01:00.') : '',
    );
  }, [timeInvalid]);

  // In the compact layout a change to one of the hidden facts shows them.
  useEffect(() => {
    if (!compact || !changes) return;
    const labels = MORE_FIELD_LABELS.map((l) => translate(l));
    if (changes.some((f) => f.section === 'confirmations' || f.section === 'station' || labels.includes(f.label)))
      setOpen((o) => (o['more-fields'] ? o : { ...o, 'more-fields': true }));
  }, [compact, changes]);

  const { asking, localError, backRef, submit, cancelRequest, keepEditing, onKeyDown } = useEditorSave({
    work,
    dirty,
    busy,
    canSave,
    closeRequested,
    open,
    setOpen,
    formRef,
    callRef,
    onSave,
    onCancel,
    onKeepEditing,
  });

  const toggle = (name: keyof typeof open) => {
    setOpen((o) => {
      rememberSection(name, !o[name]);
      return { ...o, [name]: !o[name] };
    });
  };

  // Time, frequency, band and mode rules.
  const typeTime = (text: string) => {
    setTypedTime(text);
    const instant = typedInstant(text);
    if (instant) update({ start_utc: instant });
  };
  const typeFrequency = (text: string) => {
    setFrequencyText(text);
    const hz = parseMegahertz(text);
    if (hz !== null) update({ frequency_hz: hz, band: bandForHz(hz, vocabulary.bands) });
    else update({ frequency_hz: null });
  };
  const chooseBand = (band: string) => {
    const hz = parseMegahertz(frequencyText);
    if (hz !== null && isInBand(hz, band, vocabulary.bands)) update({ band });
    else {
      setFrequencyText('');
      update({ band, frequency_hz: null });
    }
  };
  const chooseMode = (mode: string) => setWork((w) => reportsForMode(w, mode));

  const bandKnown = vocabulary.bands.some((b) => b.name === work.band);
  const bandSelect = (
    <select required value={work.band} onChange={(event) => chooseBand(event.target.value)}>
      <option value="">—</option>
      {work.band && !bandKnown && <option value={work.band}>{work.band}</option>}
      {vocabulary.bands.map((b) => (
        <option key={b.name} value={b.name}>
          {b.name}
        </option>
      ))}
    </select>
  );
  const modeKnown = vocabulary.modes.includes(work.mode);
  const modeSelect = (
    <select required aria-label={compact ? translate('Emisja') : undefined} value={work.mode} onChange={(event) => chooseMode(event.target.value)}>
      <option value="">—</option>
      {work.mode && !modeKnown && <option value={work.mode}>{work.mode}</option>}
      {vocabulary.modes.map((m) => (
        <option key={m} value={m}>
          {m}
        </option>
      ))}
    </select>
  );

  const call = (
    <LabelledField label={translate('Znak')} changed={mark('remote', 'Znak')} className="edit-call">
      <input
        ref={callRef}
        required
        maxLength={32}
        pattern={CALL_PATTERN}
        value={work.call}
        onChange={(event) => update({ call: upperTyped(event.target) })}
      />
    </LabelledField>
  );
  const text = (name: string, label: string, max = 128, extra: { list?: string; spell?: boolean } = {}) => (
    <LabelledField key={name} label={translate(label)} changed={mark(name.startsWith('MY_') || name === 'TX_PWR' ? 'station' : 'remote', label)}>
      <input
        value={fields[name] ?? ''}
        maxLength={max}
        list={extra.list}
        spellCheck={extra.spell === false ? false : undefined}
        onChange={(event) => setField(name, name === 'CQZ' || name === 'ITUZ' || name === 'IOTA' ? upperTyped(event.target) : event.target.value)}
      />
    </LabelledField>
  );
  const locator = (
    <LabelledField label={translate('Lokator')} changed={mark('remote', 'Lokator')}>
      <input value={locatorCase(work.gridsquare)} maxLength={8} onChange={(event) => update({ gridsquare: shapeTyped(event.target, locatorCase) })} />
    </LabelledField>
  );
  const country = (
    <div className={`edit-pair${mark('remote', 'Kraj') || mark('remote', 'DXCC') ? ' is-changed' : ''}`}>
      <CountryPicker country={fields.COUNTRY ?? ''} dxcc={fields.DXCC ?? ''} onChange={(c, d) => setFields(withFields(fields, { COUNTRY: c, DXCC: d }))} />
    </div>
  );
  const zones = (
    <>
      {text('CQZ', 'Strefa CQ', 2)}
      {text('ITUZ', 'Strefa ITU', 2)}
      {text('IOTA', 'IOTA', 6)}
      {text('STATE', 'Stan / prowincja', 64, { spell: false })}
      {text('CNTY', 'Powiat / hrabstwo', 64, { spell: false })}
    </>
  );
  const references = (side: 'remote' | 'local') => (
    <ReferenceCodesEditor
      programs={programs as unknown as ProgramEntry[]}
      references={work.references as ProgramReference[]}
      side={side}
      stationCallsign={work.station_callsign}
      compact={compact}
      onChange={(refs) => update({ references: refs })}
    />
  );
  const time = (
    <LabelledField label={compact ? translate('Data · UTC') : translate('Data i czas UTC')} changed={mark('contact', 'Data i czas UTC')} className={compact ? 'edit-time' : ''}>
      <input
        ref={timeRef}
        required
        maxLength={19}
        inputMode="numeric"
        pattern={TIME_PATTERN}
        placeholder="2026-09-17 21:01:00"
        title={translate('Data i czas UTC, np. 2026-09-17 21:01:00')}
        aria-label={compact ? translate('Data i czas UTC') : undefined}
        value={typedTime}
        onChange={(event) => typeTime(event.target.value)}
      />
    </LabelledField>
  );
  const band = (
    <LabelledField label={translate('Pasmo')} changed={mark('contact', 'Pasmo')}>
      {bandSelect}
    </LabelledField>
  );
  const mode = (
    <LabelledField label={translate(compact ? 'Em.' : 'Emisja')} changed={mark('contact', 'Emisja')}>
      {modeSelect}
    </LabelledField>
  );
  const frequency = (
    <LabelledField label={compact ? 'MHz' : translate('Częstotliwość [MHz]')} changed={mark('contact', 'Częstotliwość')}>
      <input
        inputMode="decimal"
        pattern="[0-9]*[.,]?[0-9]*"
        placeholder="14.250"
        aria-label={compact ? translate('Częstotliwość [MHz]') : undefined}
        value={frequencyText}
        onChange={(event) => typeFrequency(event.target.value)}
      />
    </LabelledField>
  );
  const submode = (
    <LabelledField label={translate('Podemisja')} changed={mark('contact', 'Podemisja')}>
      <input value={work.submode} maxLength={32} placeholder={translate('np. FT4')} onChange={(event) => update({ submode: upperTyped(event.target) })} />
    </LabelledField>
  );
  const report = (key: 'rst_sent' | 'rst_rcvd') => {
    const full = key === 'rst_sent' ? 'Raport wysłany' : 'Raport odebrany';
    return (
      <LabelledField
        label={translate(compact ? (key === 'rst_sent' ? 'RST w.' : 'RST o.') : full)}
        changed={mark('contact', full)}
        className={compact ? 'edit-report' : ''}
      >
        <input
          maxLength={32}
          aria-label={compact ? translate(full) : undefined}
          value={work[key]}
          onChange={(event) => update({ [key]: event.target.value } as Partial<Contact>)}
        />
      </LabelledField>
    );
  };
  const propagation = <PropagationFields fields={fields} onChange={setFields} />;
  const note = (
    <div className={`edit-note${mark('note', 'Notatka') ? ' is-changed' : ''}`}>
      <textarea
        aria-label={translate('Notatka')}
        value={work.comment}
        maxLength={4096}
        placeholder={translate('Opcjonalnie')}
        onChange={(event) => update({ comment: event.target.value })}
      />
    </div>
  );
  const fileNotes = 'NOTES' in fields && (
    <LabelledField label={translate('Notatka z pliku')} changed={mark('note', 'Notatka z pliku')} className="span-2">
      <textarea value={fields.NOTES} maxLength={4096} onChange={(event) => setField('NOTES', event.target.value)} />
    </LabelledField>
  );

  const confirmations = (
    <EditorConfirmations
      fields={fields}
      mark={(label) => mark('confirmations', label)}
      setField={setField}
      beside={beside}
      onConfirm={onConfirm}
      busy={busy}
      unsaved={(changes?.length ?? 0) > 0}
    />
  );

  const stationPattern = listener ? LISTENER_PATTERN : STATION_PATTERN;
  const rigList = equipment?.rigs.length ? 'editor-rigs' : undefined;
  const antennaList = equipment?.antennas.length ? 'editor-antennas' : undefined;
  const disclosure = (name: keyof typeof open, className: string, summary: ReactNode, body: ReactNode) => (
    <details className={className} data-name={name} open={open[name]}>
      <summary
        onClick={(event) => {
          event.preventDefault();
          toggle(name);
        }}
      >
        {summary}
      </summary>
      {body}
    </details>
  );
  const station = disclosure(
    'station',
    'disclosure record-station',
    <>
      {translate('Moja stacja')}{' '}
      <span className="summary-meta">
        {work.station_callsign}
        {work.my_gridsquare ? ` · ${locatorCase(work.my_gridsquare)}` : ''}
      </span>
    </>,
    <div className="edit-grid">
      <LabelledField label={translate('Mój znak')} changed={mark('station', 'Mój znak')} className="edit-call">
        <input
          required
          maxLength={32}
          pattern={stationPattern}
          value={work.station_callsign}
          onChange={(event) => update({ station_callsign: upperTyped(event.target) })}
        />
      </LabelledField>
      <LabelledField label={translate('Operator')} changed={mark('station', 'Operator')}>
        <input required maxLength={32} pattern={stationPattern} value={work.operator} onChange={(event) => update({ operator: upperTyped(event.target) })} />
      </LabelledField>
      <LabelledField label={translate('Mój lokator')} changed={mark('station', 'Mój lokator')}>
        <input value={locatorCase(work.my_gridsquare)} maxLength={8} onChange={(event) => update({ my_gridsquare: shapeTyped(event.target, locatorCase) })} />
      </LabelledField>
      {text('TX_PWR', 'Moc [W]')}
      {text('MY_RIG', 'Mój sprzęt', 128, { list: rigList })}
      {text('MY_ANTENNA', 'Moja antena', 128, { list: antennaList })}
      {text('MY_CITY', 'Moja miejscowość')}
      {text('MY_NAME', 'Moje imię')}
      <div className={`edit-pair${mark('station', 'Mój kraj') || mark('station', 'Mój DXCC') ? ' is-changed' : ''}`}>
        <CountryPicker
          own
          country={fields.MY_COUNTRY ?? ''}
          dxcc={fields.MY_DXCC ?? ''}
          onChange={(c, d) => setFields(withFields(fields, { MY_COUNTRY: c, MY_DXCC: d }))}
        />
      </div>
      {references('local')}
      {rigList && (
        <datalist id={rigList}>
          {equipment!.rigs.map((r) => (
            <option key={r} value={r} />
          ))}
        </datalist>
      )}
      {antennaList && (
        <datalist id={antennaList}>
          {equipment!.antennas.map((a) => (
            <option key={a} value={a} />
          ))}
        </datalist>
      )}
    </div>,
  );
  const kept = keptFields(fields);
  const keptDisclosure =
    kept.length > 0 &&
    disclosure(
      'kept-fields',
      'disclosure',
      `${translate('Pola bez edycji (')}${kept.length})`,
      <>
        <dl className="fact-grid record-facts">
          {kept.map(([name, value]) => (
            <div key={name}>
              <dt>{fieldLabel(name)}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
        <p className="result-caption">{translate('Zostaną zapisane bez zmian.')}</p>
      </>,
    );

  const full = (
    <>
      <section className="record-section">
        <h3>{translate('Korespondent')}</h3>
        <div className="edit-grid">
          {call}
          {text('NAME', 'Imię')}
          {text('QTH', 'QTH')}
          {locator}
          {country}
          {zones}
          {references('remote')}
        </div>
      </section>
      <section className="record-section">
        <h3>{translate('Łączność')}</h3>
        <div className="edit-grid">
          {time}
          {band}
          {mode}
          {frequency}
          {submode}
          {report('rst_sent')}
          {report('rst_rcvd')}
          {propagation}
        </div>
      </section>
      <section className="record-section">
        <h3>{translate('Notatka')}</h3>
        {note}
        {fileNotes}
      </section>
      <section className="record-section">
        <h3>{translate('Potwierdzenia')}</h3>
        {confirmations}
      </section>
    </>
  );
  const compactBody = (
    <div className="compact-fields">
      <div className="edit-row">
        {call}
        {report('rst_sent')}
        {report('rst_rcvd')}
        {mode}
      </div>
      <div className="edit-row">
        {time}
        {band}
        {frequency}
      </div>
      <div className="edit-row">
        {text('QTH', 'QTH')}
        {locator}
        {text('NAME', 'Imię')}
      </div>
      <label className="edit-note-field">
        <span>{translate('Notatka')}</span>
      </label>
      {note}
      {fileNotes}
      {references('remote')}
      {disclosure(
        'more-fields',
        'disclosure more-fields',
        translate('Więcej pól'),
        <div className="edit-grid">
          {country}
          {zones}
          {submode}
          {propagation}
          <h4>{translate('Potwierdzenia')}</h4>
          {confirmations}
        </div>,
      )}
    </div>
  );

  const status = base ? (changes && changes.length ? translate('Zmiany: {0}', { 0: summariseChanges(changes) }) : translate('Brak zmian')) : '';
  return (
    <section className="editor record-editor" aria-label={title}>
      <form ref={formRef} noValidate onSubmit={(event) => void submit(event)} onKeyDown={onKeyDown}>
        <fieldset className="record-fieldset" disabled={busy}>
          {compact ? compactBody : full}
          {station}
          {keptDisclosure}
          {localError && (
            <p className="message error local-error" role="alert">
              {localError}
            </p>
          )}
          {beforeFooter}
          {asking ? (
            <footer className="record-footer footer-confirm">
              <span>{translate('Odrzucić zmiany?')}</span>
              <button ref={backRef} type="button" onClick={keepEditing}>
                {translate('Wróć do wpisu')}
              </button>
              <button type="button" className="danger" onClick={onCancel}>
                {translate('Odrzuć zmiany')}
              </button>
            </footer>
          ) : (
            <footer className="record-footer">
              {footerStart}
              <span className={`footer-status${changes && changes.length ? ' has-changes' : ''}`} role="status" title={status || undefined}>
                {status}
              </span>
              <button type="button" className="quiet" onClick={cancelRequest}>
                {cancelLabel}
              </button>
              <button type="submit" className="primary" title="Ctrl+Enter" disabled={!canSave}>
                {busy ? translate('Zapisywanie…') : saveLabel}
              </button>
            </footer>
          )}
        </fieldset>
      </form>
    </section>
  );
}
