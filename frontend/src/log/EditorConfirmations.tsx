// The editor's confirmations: the received marks by channel (with the ones the program learns
// itself beside them), the own card's state, QSL via, and the way to the confirmation dialog.
import { translate } from '../language';
import { upperTyped } from '../shared';
import { LabelledField } from './ContactFields';
import { confirmationText, isConfirmed } from '../kit/facts';

const CONFIRMATION_ROWS: ReadonlyArray<{ field: string; name: string; letter: string }> = [
  { field: 'QSL_RCVD', name: 'Karta QSL', letter: 'Q' },
  { field: 'LOTW_QSL_RCVD', name: 'LoTW', letter: 'L' },
  { field: 'EQSL_QSL_RCVD', name: 'eQSL', letter: 'e' },
];

const RECEIVED_NOTES: Record<string, string> = { V: 'zweryfikowana', R: 'zażądano', I: 'nieważna' };

export function EditorConfirmations({
  fields,
  mark,
  setField,
  beside,
  onConfirm,
  busy,
  unsaved,
}: {
  fields: Record<string, string>;
  // Whether the fact of this label differs from the base version.
  mark: (label: string) => boolean;
  setField: (name: string, value: string) => void;
  beside?: string[];
  onConfirm?: () => void;
  busy: boolean;
  // Changes not saved yet: the dialog works on the stored contact.
  unsaved: boolean;
}) {
  const sent = String(fields.QSL_SENT ?? '').trim().toUpperCase();
  const sentOptions: Array<[string, string]> = [
    [sent === '' ? '' : 'N', translate('Nie wysłana')],
    ['Q', translate('Do wysłania')],
    ['Y', translate('Wysłana')],
  ];
  if (!['', 'N', 'Q', 'Y'].includes(sent)) sentOptions.push([sent, confirmationText('QSL_SENT', fields.QSL_SENT ?? '')]);
  return (
    <div className="confirmation-block">
      <ul className="confirmation-rows" aria-label={translate('Potwierdzenia tej łączności')}>
        {CONFIRMATION_ROWS.map((row) => {
          const value = String(fields[row.field] ?? '').trim().toUpperCase();
          const ticked = isConfirmed(value);
          const note = value && value !== 'Y' && value !== 'N' ? (RECEIVED_NOTES[value] ? translate(RECEIVED_NOTES[value]) : value) : '';
          const name = translate(row.name);
          return (
            <li key={row.field} className={mark(row.name) ? 'changed' : undefined}>
              <span className={`qsl-marks${ticked ? ' present' : ''}`}>{row.letter}</span>
              <span className="confirmation-name">{name}</span>
              <label className="confirmation-tick">
                <input
                  type="checkbox"
                  aria-label={translate('{0}: potwierdzona', { 0: name })}
                  checked={ticked}
                  onChange={(event) => setField(row.field, event.target.checked ? 'Y' : 'N')}
                />
                {translate('potwierdzona')}
              </label>
              {note && <small>{note}</small>}
            </li>
          );
        })}
        {beside && (
          <>
            <li className="learned">
              <span className={`qsl-marks${beside.includes('QRZ') ? ' present' : ''}`}>R</span>
              <span className="confirmation-name">QRZ.com</span>
              <span className="confirmation-tick">{beside.includes('QRZ') ? translate('potwierdzona') : '—'}</span>
              <small>{translate('ustala vantrel z QRZ')}</small>
            </li>
            <li className="learned">
              <span className={`qsl-marks${beside.includes('Plik') ? ' present' : ''}`}>P</span>
              <span className="confirmation-name">{translate('Plik QSL')}</span>
              <span className="confirmation-tick">{beside.includes('Plik') ? translate('potwierdzona') : '—'}</span>
              <small>{translate('ustala vantrel z pliku QSL')}</small>
            </li>
          </>
        )}
      </ul>
      <LabelledField label={translate('Moja karta QSL')} changed={mark('Moja karta QSL')}>
        <select value={sentOptions.some(([v]) => v === sent) ? sent : sent === '' ? '' : 'N'} onChange={(event) => setField('QSL_SENT', event.target.value)}>
          {sentOptions.map(([value, label]) => (
            <option key={value || 'none'} value={value}>
              {label}
            </option>
          ))}
        </select>
      </LabelledField>
      <LabelledField label="QSL via" changed={mark('QSL via')}>
        <input value={fields.QSL_VIA ?? ''} maxLength={64} spellCheck={false} onChange={(event) => setField('QSL_VIA', upperTyped(event.target))} />
      </LabelledField>
      {onConfirm && (
        <button
          type="button"
          className="quiet"
          disabled={busy || unsaved}
          title={unsaved ? translate('Najpierw zapisz zmiany.') : undefined}
          onClick={onConfirm}
        >
          {translate('Potwierdzenia…')}
        </button>
      )}
    </div>
  );
}
