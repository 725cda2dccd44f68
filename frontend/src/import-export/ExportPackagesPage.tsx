import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText, savePackage } from '../bridge';
import { translate } from '../language';
import { upperTyped } from '../shared';
import type { RequestOf, Run } from '../api';
import { BUILT_IN_RECIPES, EXAMPLE_RECIPE, issueParts, programRecipes, readBound } from './exportPackages';
import type { Json } from '../types/json';
import type { Preset } from '../types/operating';
import type { ExportManifest } from '../types/files';

export interface ExportPackagesPageProps {
  programs: Json[];
  presets: Preset[];
  busy: boolean;
  run: Run;
}


const FIXED_CHOICES: { value: string; label: string }[] = [
  { value: 'station', label: 'Według znaku nadawanego · ADIF' },
  { value: 'activity', label: 'Według aktywności i daty UTC · ADIF' },
  { value: 'reference', label: 'Według referencji POTA i daty UTC · szablon ADIF' },
];

const SHOWN_ISSUES = 20;

// Export packages: a recipe of a rule package cuts the chosen part of the log into ADIF files,
// checked by the backend before the operator saves them into a new folder.
export function ExportPackagesPage({ programs, presets, busy, run }: ExportPackagesPageProps) {
  const [choice, setChoice] = useState('station');
  const [rulesText, setRulesText] = useState(BUILT_IN_RECIPES);
  const [recipeId, setRecipeId] = useState('by-station');
  const [publisher, setPublisher] = useState('');
  const [station, setStation] = useState('');
  const [activity, setActivity] = useState('');
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [preview, setPreview] = useState<ExportManifest | null>(null);
  const [saved, setSaved] = useState('');
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const recipes = useMemo(() => programRecipes(programs), [programs]);
  const programRecipe = choice.startsWith('program:') ? recipes.find((r) => r.key === choice) ?? null : null;
  const envelopeSignature = programRecipe ? programRecipe.envelope.signature : '';

  // A preview belongs to the envelope it was made from.
  const shownSignature = useRef(envelopeSignature);
  useEffect(() => {
    if (shownSignature.current === envelopeSignature) return;
    shownSignature.current = envelopeSignature;
    setPreview(null);
    setSaved('');
  }, [envelopeSignature]);

  const clearResult = () => {
    setPreview(null);
    setSaved('');
    setError('');
  };
  const change = <T,>(set: (value: T) => void) => (value: T) => {
    set(value);
    clearResult();
  };

  const choose = (value: string) => {
    setChoice(value);
    if (value === 'station' || value === 'activity') {
      setRulesText(BUILT_IN_RECIPES);
      setRecipeId(value === 'station' ? 'by-station' : 'by-activity');
    } else if (value === 'reference') {
      setRulesText(EXAMPLE_RECIPE);
      setRecipeId('by-reference');
    } else if (value === 'signed') {
      setRulesText('');
    }
    clearResult();
  };

  const fromBound = readBound(from);
  const toBound = readBound(to);
  const datesInvalid = fromBound === undefined || toBound === undefined;
  const editable = choice === 'custom' || choice === 'signed';
  const checkDisabled =
    datesInvalid ||
    (choice.startsWith('program:')
      ? !programRecipe
      : rulesText.trim() === '' || recipeId.trim() === '' || (choice === 'signed' && publisher.trim() === ''));

  const check = async () => {
    clearResult();
    try {
      let source: Record<string, unknown>;
      if (programRecipe) {
        source = { kind: 'signed', pack: programRecipe.envelope, publisher: programRecipe.envelope.signer };
      } else if (choice === 'signed') {
        source = { kind: 'signed', pack: JSON.parse(rulesText) as unknown, publisher: publisher.trim() };
      } else {
        source = { kind: 'yaml', text: rulesText };
      }
      const request: RequestOf<'prepare_export'> = {
        command: 'prepare_export',
        source,
        recipe: programRecipe ? programRecipe.id : recipeId,
        selection: {
          station_callsign: station.trim().toUpperCase(),
          activity_ids: activity ? [activity] : [],
          filter: { bands: [], modes: [], start_utc: fromBound ?? null, end_utc: toBound ?? null },
        },
      };
      const reply = await run(request);
      if (alive.current) setPreview(reply);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    }
  };

  const save = async () => {
    if (!preview || !preview.ready) return;
    setError('');
    setSaving(true);
    try {
      const reply = await savePackage(preview.id);
      if (alive.current && reply && typeof reply.directory === 'string') setSaved(reply.directory);
    } catch (failure) {
      if (alive.current) setError(errorText(failure));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const hintFields = programRecipe
    ? programRecipe.requiredFields.length > 0
      ? programRecipe.requiredFields.join(', ')
      : translate('bez dodatkowych wymagań')
    : '';

  return (
    <section className="panel export-packages" aria-label={translate('Paczki eksportowe')}>
      <fieldset className="export-form" disabled={busy}>
        <label className="field">
          <span>{translate('Podział plików')}</span>
          <select value={choice} onChange={(e) => choose(e.target.value)}>
            {FIXED_CHOICES.map((c) => (
              <option key={c.value} value={c.value}>
                {translate(c.label)}
              </option>
            ))}
            {recipes.map((r) => (
              <option key={r.key} value={r.key}>
                {r.label}
              </option>
            ))}
            <option value="custom">{translate('Własne reguły YAML')}</option>
            <option value="signed">{translate('Podpisany pakiet Corbisk')}</option>
          </select>
        </label>
        <label className="field">
          <span>{translate('Znak nadawany do eksportu')}</span>
          <input
            value={station}
            maxLength={32}
            placeholder={translate('Wszystkie znaki')}
            onChange={(e) => change(setStation)(upperTyped(e.target))}
          />
        </label>
        <label className="field">
          <span>{translate('Aktywność')}</span>
          <select value={activity} onChange={(e) => change(setActivity)(e.target.value)}>
            <option value="">{translate('Wszystkie aktywności i wcześniejsze wpisy')}</option>
            {presets.map((p) => (
              <option key={p.id} value={p.id}>
                {`${p.name} · ${p.operating?.station_callsign ?? ''}`}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{translate('Od · UTC')}</span>
          <input
            value={from}
            placeholder="2026-09-01 00:00"
            aria-invalid={fromBound === undefined}
            onChange={(e) => change(setFrom)(e.target.value)}
          />
        </label>
        <label className="field">
          <span>{translate('Do · UTC, bez tej chwili')}</span>
          <input
            value={to}
            placeholder="2026-09-30 23:59"
            aria-invalid={toBound === undefined}
            onChange={(e) => change(setTo)(e.target.value)}
          />
        </label>
        {datesInvalid && (
          <p className="callout warning date-hint">
            {translate('Wpisz datę jako RRRR-MM-DD, z godziną UTC albo bez: 2026-09-01 12:00.')}
          </p>
        )}
        {choice === 'reference' && (
          <p className="hint">{translate('Szablon podziału plików. Nie sprawdza zasad zaliczenia POTA.')}</p>
        )}
        {editable && (
          <label className="field">
            <span>{translate(choice === 'custom' ? 'Definicja YAML' : 'Podpisana koperta JSON')}</span>
            <textarea
              rows={12}
              maxLength={65536}
              spellCheck={false}
              value={rulesText}
              onChange={(e) => change(setRulesText)(e.target.value)}
            />
          </label>
        )}
        {editable && (
          <label className="field">
            <span>{translate('Id przepisu eksportu')}</span>
            <input value={recipeId} maxLength={64} onChange={(e) => change(setRecipeId)(e.target.value)} />
          </label>
        )}
        {choice === 'signed' && (
          <label className="field">
            <span>{translate('Zaufany klucz wydawcy')}</span>
            <input value={publisher} maxLength={64} onChange={(e) => change(setPublisher)(e.target.value)} />
          </label>
        )}
        {programRecipe && (
          <p className="hint program-hint">
            {translate('Profil z podpisanej definicji. Wymagane dane:')} {hintFields}
            {translate('. Eksport zachowuje również pozostałe pola ADIF; układ tabeli nie ogranicza pliku.')}
          </p>
        )}
        <button type="button" className="primary" disabled={checkDisabled} onClick={() => void check()}>
          {translate('Sprawdź zawartość paczki')}
        </button>

        {preview && (
          <div className="export-preview">
            <h3>
              {preview.sources.length} QSO · {preview.files.length} {translate('plików ADIF')}
            </h3>
            <p>
              {translate('Poza paczką:')} {preview.excluded}.{' '}
              {translate(preview.ready ? 'Gotowe do zapisania.' : 'Popraw wskazane wpisy lub wybierz inny zakres.')}
            </p>
            {preview.issues.length > 0 && (
              <div className="callout error export-issues" role="alert">
                <p>
                  {translate('Do poprawienia:')} {preview.issues.length}
                </p>
                <ul>
                  {preview.issues.slice(0, SHOWN_ISSUES).map((issue, i) => {
                    const parts = issueParts(issue);
                    return (
                      <li key={`${issue.id}-${i}`}>
                        {parts.who}: {parts.fill === null ? translate(parts.reason) : translate(parts.reason, { 0: parts.fill })}
                      </li>
                    );
                  })}
                </ul>
              </div>
            )}
            <ul className="export-files">
              {preview.files.map((f) => (
                <li key={f.name}>
                  {f.group.join(' · ')} — {f.records} QSO
                </li>
              ))}
            </ul>
            <details className="export-source">
              <summary>{translate('Wersja i źródło reguł')}</summary>
              <p>{translate(choice === 'signed' ? 'Podpis wydawcy zweryfikowany.' : 'Lokalnie wybrana definicja reguł.')}</p>
              <p className="mono">{preview.rule_digest}</p>
              <p>
                {translate('Podgląd:')} {preview.created_at}
              </p>
            </details>
            <button
              type="button"
              className="primary"
              disabled={busy || saving || !preview.ready || saved !== ''}
              onClick={() => void save()}
            >
              {translate('Zapisz paczkę…')}
            </button>
          </div>
        )}
      </fieldset>
      {error && (
        <p className="callout error" role="alert">
          {error}
        </p>
      )}
      {saved && (
        <p className="callout success" role="status">
          {translate('Zapisano paczkę w')} {saved}
          {translate('. Pliki są gotowe do przekazania.')}
        </p>
      )}
    </section>
  );
}
