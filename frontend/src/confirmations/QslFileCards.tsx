import { useId } from 'react';
import { plural, translate } from '../language';
import { chosenEntries, chosenTwice, claimText, rowText, type QslSelection, type ReplyGroup } from './confirmationModel';
import type { QslPreview } from '../types/confirmations';
import type { QsoView } from '../types/log';

export interface QslFileCardsProps {
  rows: QsoView[];
  scoped: boolean;
  // The distinct calls of the rows.
  calls: string[];
  busy: boolean;
  preview: QslPreview | null;
  // The chosen contact per entry digest ('' for none).
  choices: Record<string, string>;
  recognise: boolean;
  groups: ReplyGroup[];
  onChoose: (digest: string, id: string) => void;
  onRecognise: (on: boolean) => void;
  onLoad: () => void;
  onAccept: (selected: QslSelection[]) => void;
  onSave: (ids: string[]) => void;
  onSaveFolder: (ids: string[]) => void;
}

// Files exchanged with the other station: one saved for them, their reply loaded, previewed
// against this log and accepted, and a reply saved back.
export function QslFileCards(props: QslFileCardsProps) {
  const { rows, scoped, calls, busy, preview, choices, recognise, groups } = props;
  const selectorId = useId();
  const ids = rows.map((row) => row.id);
  const quiet = !preview && groups.length === 0;
  const chosen = preview ? chosenEntries(preview.entries, choices) : [];
  const twice = chosenTwice(chosen);
  const canAccept = !!preview && !busy && chosen.length > 0 && !twice && (preview.known || recognise);

  return (
    <div className="qsl-file-cards">
      {quiet && rows.length > 0 && (
        <section className="card qsl-send">
          <h3>{translate('Wyślij plik korespondentowi')}</h3>
          <p>
            {translate('Obie strony wymieniają pliki z vantrela. Po wczytaniu odpowiedzi zgodne QSO otrzymają potwierdzenie.')}
          </p>
          <div className="actions">
            {calls.length > 1 ? (
              <button type="button" className="primary" disabled={busy} onClick={() => props.onSaveFolder(ids)}>
                {translate('Zapisz pliki QSL… ({0})', { 0: plural(calls.length, 'korespondent', 'korespondentów', 'korespondentów') })}
              </button>
            ) : (
              <button type="button" className="primary" disabled={busy} onClick={() => props.onSave(ids)}>
                {translate('Zapisz plik QSL…')}
              </button>
            )}
          </div>
        </section>
      )}
      {quiet && rows.length === 0 && !scoped && (
        <p className="hint">
          {translate('Żeby zapisać plik QSL dla korespondenta, zaznacz jego łączności w Dzienniku i kliknij Potwierdzenia.')}
        </p>
      )}
      <section className="card qsl-received">
        <h3>{translate('Otrzymany plik')}</h3>
        <div className="actions">
          {/* The native dialog, and the shell reads the file: read in the web view, a pipe chosen
              would hold the whole page. */}
          <button type="button" disabled={busy} onClick={props.onLoad}>
            {translate('Wczytaj plik QSL…')}
          </button>
        </div>
        {preview && (
          <div className="qsl-preview">
            <p className="qsl-sender">
              {translate('Nadawca:')} <strong>{preview.callsigns.join(', ')}</strong> · {preview.known ? translate('rozpoznany podpis') : translate('nowy podpis')}
            </p>
            {!preview.known && (
              <label className="check">
                <input type="checkbox" checked={recognise} disabled={busy} onChange={(event) => props.onRecognise(event.target.checked)} />
                {translate('Rozpoznaję nadawcę tego pliku i chcę przyjąć jego potwierdzenia.')}
              </label>
            )}
            <details className="qsl-identity">
              <summary>{translate('Podpis nadawcy')}</summary>
              <code className="mono">{preview.identity}</code>
              <p className="hint">
                {translate(
                  'Podpis chroni treść pliku. Nie poświadcza prawa do znaku. Przy nowym podpisie sprawdź nadawcę kanałem, którym otrzymałeś plik.',
                )}
              </p>
            </details>
            <ul className="qsl-entries">
              {preview.entries.map((entry, index) => (
                <li key={entry.digest}>
                  <strong>{claimText(entry.claim)}</strong>
                  {entry.candidates.length === 0 ? (
                    <p className="hint">{translate('Brak zgodnego QSO w Twoim dzienniku. Sprawdź znak, czas, pasmo i emisję.')}</p>
                  ) : (
                    <div className="qsl-choice">
                      <span id={`${selectorId}-${index}`}>{translate('Twój wpis')}</span>
                      <select
                        aria-labelledby={`${selectorId}-${index}`}
                        value={choices[entry.digest] ?? ''}
                        disabled={busy}
                        onChange={(event) => props.onChoose(entry.digest, event.target.value)}
                      >
                        <option value="">{entry.candidates.length > 1 ? translate('Wybierz właściwe QSO…') : translate('Pomiń')}</option>
                        {entry.candidates.map((candidate) => (
                          <option key={candidate.id} value={candidate.id}>
                            {rowText(candidate)}
                          </option>
                        ))}
                      </select>
                    </div>
                  )}
                </li>
              ))}
            </ul>
            {twice && (
              <p className="error" role="alert">
                {translate('Ten sam wpis wybrano kilka razy. Wybierz go tylko raz.')}
              </p>
            )}
            <div className="actions">
              <button type="button" className="primary" disabled={!canAccept} onClick={() => props.onAccept(chosen)}>
                {translate('Przyjmij potwierdzenia (')}
                {chosen.length})
              </button>
            </div>
          </div>
        )}
        {groups.length > 0 && (
          <div className="actions qsl-replies">
            {groups.map((group) => (
              <button key={group.call} type="button" disabled={busy} onClick={() => props.onSave(group.ids)}>
                {groups.length === 1 ? translate('Zapisz plik odpowiedzi…') : translate('Zapisz odpowiedź dla {0}…', { 0: group.call })}
              </button>
            ))}
          </div>
        )}
      </section>
    </div>
  );
}
