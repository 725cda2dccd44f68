// The Programs section: the library of installed programs with their scores, the detail panel of
// the selected one, and the evaluation of stale programs, one at a time, outside the guard.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText, readPastGate } from '../bridge';
import { plural, translate } from '../language';
import { AddProgramDialog, AuthorFacts, AuthorNotes, type Pending } from './AddProgramDialog';
import { CatalogueUploadButton, CatalogueView, type UploadStatus } from './catalogs';
import {
  asEntries,
  calculatedText,
  catalogueCode,
  creditNumbers,
  listedEntries,
  mergeInstalled,
  nextEvaluation,
  periodText,
  programKey,
  roleLabel,
  rowState,
  unitOf,
  type Filter,
} from './programModel';
import { Progress, ResultView, type FetchPage } from './ResultView';
import { Icon } from '../icons';
import type { BesideRunner, Run } from '../api';
import type { ProgramEntry, Report, Rules } from '../types/programs';
import './programs.css';

export interface ProgramsScreenProps {
  busy: boolean;
  run: Run;
  quiet: BesideRunner;
  initial: string;
  version: number;
  onExport: () => void;
  onShow: (ids: string[], label: string) => void;
}

type Tab = 'result' | 'fields' | 'rules';

export function ProgramIcon({ icon }: { icon: unknown }) {
  const path =
    icon === 'globe'
      ? 'M12 2a10 10 0 1 0 0 20a10 10 0 0 0 0-20zm0 2c1.5 1.8 2.4 4.9 2.5 7h-5c.1-2.1 1-5.2 2.5-7zM4.1 13h3.4c.1 2 .7 4 1.6 5.6A8 8 0 0 1 4.1 13zm0-2a8 8 0 0 1 5-5.6c-.9 1.6-1.5 3.6-1.6 5.6zm10.8 7.6c.9-1.6 1.5-3.6 1.6-5.6h3.4a8 8 0 0 1-5 5.6zM16.5 11c-.1-2-.7-4-1.6-5.6a8 8 0 0 1 5 5.6zM9.5 13h5c-.1 2.1-1 5.2-2.5 7c-1.5-1.8-2.4-4.9-2.5-7z'
      : icon === 'map'
        ? 'M9 3L3 5v16l6-2l6 2l6-2V3l-6 2zm0 2.2l6 2v11.6l-6-2z'
        : 'M7 3h10v2h4v3a5 5 0 0 1-5 5h-.3A5 5 0 0 1 13 15.9V19h4v2H7v-2h4v-3.1A5 5 0 0 1 8.3 13H8a5 5 0 0 1-5-5V5h4zm-2 4v1a3 3 0 0 0 2 2.8V7zm12 0v3.8A3 3 0 0 0 19 8V7z';
  return (
    <svg className="program-icon" viewBox="0 0 24 24" width="22" height="22" aria-hidden="true">
      <path d={path} fill="currentColor" />
    </svg>
  );
}

function creditNote(rules: Rules, result: Report | null): string {
  if (!rules.filter?.confirmed_only || !result) return '';
  const c = creditNumbers(rules, result);
  const parts: string[] = [];
  if (c.other > 0) parts.push(translate('+{0} innym kanałem', { 0: c.other }));
  if (c.waiting > 0) parts.push(translate('+{0} czeka', { 0: c.waiting }));
  return parts.join(' · ');
}

export function ProgramsScreen(props: ProgramsScreenProps) {
  const { run, version } = props;
  const quiet = props.quiet;
  const [entries, setEntries] = useState<ProgramEntry[]>([]);
  const [selected, setSelected] = useState(props.initial ?? '');
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<Filter>('all');
  const [tab, setTab] = useState<Tab>('result');
  const [pending, setPending] = useState<Pending>('');
  const [error, setError] = useState('');
  const [feedback, setFeedback] = useState('');
  const [note, setNote] = useState<UploadStatus | null>(null);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [evaluating, setEvaluating] = useState('');
  const [evaluationError, setEvaluationError] = useState('');
  const [evaluationCounter, setEvaluationCounter] = useState(0);
  const [catalogueRevision, setCatalogueRevision] = useState(0);
  const [dialogOpen, setDialogOpen] = useState(false);
  // The version whose list has been answered: evaluation waits for it, so that the candidates
  // come from a list at least as new as the last change.
  const [listVersion, setListVersion] = useState(-1);
  const evaluated = useRef(new Set<string>());
  const again = useRef(new Set<string>());
  const generation = useRef(0);
  const versionRef = useRef(version);
  const busy = props.busy || pending !== '';

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      // eslint-disable-next-line react-hooks/exhaustive-deps -- a counter, not a node: the cleanup bumps whatever it holds then
      generation.current++;
    };
  }, []);

  // Every version reloads the list and gives each stale program one more attempt.
  useEffect(() => {
    versionRef.current = version;
    evaluated.current = new Set();
    const mine = ++generation.current;
    quiet({ command: 'programs' })
      .then(
        (reply) => {
          if (mine === generation.current) setEntries(asEntries(reply));
        },
        (failure) => mine === generation.current && setError(errorText(failure)),
      )
      .finally(() => mounted.current && setListVersion((v) => Math.max(v, version)));
  }, [quiet, version]);


  // One evaluation at a time, the selected program first; a reply is kept even when the list
  // changed meanwhile, only leaving the page drops it.
  useEffect(() => {
    if (evaluating || listVersion < version) return;
    const next = nextEvaluation(entries, selected, evaluated.current, again.current);
    if (!next) return;
    const key = programKey(next);
    evaluated.current.add(key);
    again.current.delete(key);
    setEvaluating(key);
    const startedAt = versionRef.current;
    quiet({ command: 'evaluate_program', digest: next.digest, station_callsign: next.station_callsign })
      .then(
        (reply) => {
          if (!mounted.current) return;
          setEvaluationError('');
          const stale = versionRef.current !== startedAt;
          setEntries((list) =>
            list.map((e) => (programKey(e) === key ? { ...e, last_result: reply, stale } : e)),
          );
        },
        (failure) => mounted.current && setEvaluationError(`${next.rules?.name ?? ''}: ${errorText(failure)}`),
      )
      .finally(() => {
        if (!mounted.current) return;
        setEvaluating('');
        setEvaluationCounter((n) => n + 1);
      });
  }, [entries, evaluating, selected, evaluationCounter, version, listVersion, quiet]);

  const listed = useMemo(() => listedEntries(entries, search, filter), [entries, search, filter]);
  const current = listed.find((e) => programKey(e) === selected) ?? listed[0] ?? null;
  const currentKey = current ? programKey(current) : '';

  const fetchPage: FetchPage = useCallback(
    async (missing, query, offset, limit) => {
      const [digest, ...rest] = currentKey ? currentKey.split(':') : ['', ''];
      const reply = await readPastGate({
        command: 'completion_entries',
        digest,
        station_callsign: rest.join(':'),
        missing,
        query,
        offset,
        limit,
      });
      return { total: Number(reply?.total ?? 0), entries: Array.isArray(reply?.entries) ? reply.entries : [] };
    },
    [currentKey],
  );

  const select = (key: string) => {
    setSelected(key);
    setConfirmRemove(false);
    setNote(null);
    setError('');
    setTab('result');
  };

  const openDialog = () => {
    setError('');
    setDialogOpen(true);
  };

  const toggle = async (entry: ProgramEntry) => {
    const key = programKey(entry);
    setPending(key);
    setError('');
    try {
      const reply = await run({
        command: 'set_program_active',
        digest: entry.digest,
        station_callsign: entry.station_callsign,
        active: !entry.active,
      });
      generation.current++;
      setEntries((list) => list.map((e) => (programKey(e) === key ? { ...e, ...reply } : e)));
      setFeedback(
        translate(
          reply?.active
            ? 'Program włączony. Jego pola są dostępne w Dzienniku.'
            : 'Program wyłączony. Zapisane referencje i rozpoczęty szkic pozostają.',
        ),
      );
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setPending('');
    }
  };

  const remove = async (entry: ProgramEntry) => {
    const key = programKey(entry);
    setPending(key);
    setError('');
    try {
      await run({ command: 'remove_program', digest: entry.digest, station_callsign: entry.station_callsign });
      generation.current++;
      setEntries((list) => list.filter((e) => programKey(e) !== key));
      setConfirmRemove(false);
      setFeedback(translate('Usunięto program i zapisany wynik. Łączności oraz ich referencje pozostały.'));
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setPending('');
    }
  };

  const installed = (entry: ProgramEntry, text: string) => {
    generation.current++;
    setEntries((list) => mergeInstalled(list, entry));
    setSelected(programKey(entry));
    setFeedback(text);
  };

  const catalogueInstalled = (entry: ProgramEntry) => {
    const key = programKey(entry);
    setCatalogueRevision((n) => n + 1);
    evaluated.current.delete(key);
    again.current.add(key);
    setEntries((list) => list.map((e) => (programKey(e) === key ? { ...e, stale: true } : e)));
  };

  return (
    <section className="panel programs-page" aria-labelledby="programs-heading">
      <header className="programs-head">
        <h1 id="programs-heading">
          {translate('Programy')}
          {entries.length > 0 && <small> {plural(entries.length, 'program', 'programy', 'programów')}</small>}
        </h1>
        <p className="hint">{translate('Dyplomy i programy, które śledzisz, z wynikiem liczonym z Dziennika.')}</p>
        {/* Over the heading's right side rather than above the library, which it pushed down
            under the pointer. */}
        {((error && !dialogOpen) || feedback) && (
          <div className="programs-notice">
            {error && !dialogOpen && (
              <p className="callout error" role="alert">
                <span>{error}</span>
                <button type="button" className="quiet" aria-label={translate('Zamknij powiadomienie')} onClick={() => setError('')}>
                  ×
                </button>
              </p>
            )}
            {feedback && (
              <p className="callout success" role="status">
                <span>{feedback}</span>
                <button type="button" className="quiet" aria-label={translate('Zamknij powiadomienie')} onClick={() => setFeedback('')}>
                  ×
                </button>
              </p>
            )}
          </div>
        )}
      </header>
      <div className="programs-layout">
        <div className="program-library">
          <div className="library-head">
            <h2>
              {translate('Biblioteka')} <small>{listed.length} {translate('z')} {entries.length}</small>
            </h2>
            <button type="button" className="primary" aria-label={translate('Dodaj program')} disabled={busy} onClick={openDialog}>
              {translate('+ Dodaj')}
            </button>
          </div>
          <div className="library-tools">
            <input
              type="search"
              aria-label={translate('Szukaj programu')}
              placeholder={translate('Szukaj…')}
              value={search}
              onChange={(event) => setSearch(event.currentTarget.value)}
            />
            <select aria-label={translate('Filtr programów')} value={filter} onChange={(event) => setFilter(event.currentTarget.value as Filter)}>
              <option value="all">{translate('Wszystkie')}</option>
              <option value="active">{translate('Włączone w Dzienniku')}</option>
              <option value="attention">{translate('Wymagają uwagi')}</option>
            </select>
          </div>
          {listed.length === 0 ? (
            <div className="empty-state">
              <strong>{translate(entries.length ? 'Brak pasujących programów' : 'Dodaj pierwszy program')}</strong>
              <p className="hint">
                {translate(
                  entries.length ? 'Zmień wyszukiwanie lub filtr.' : 'Wskaż podpisany plik YAML lub JSON autora programu.',
                )}
              </p>
            </div>
          ) : (
            <ul className="program-rows">
              {listed.map((entry) => (
                <LibraryRow
                  key={programKey(entry)}
                  entry={entry}
                  selected={entry === current}
                  evaluating={evaluating === programKey(entry)}
                  busy={busy}
                  onSelect={() => select(programKey(entry))}
                  onToggle={() => void toggle(entry)}
                />
              ))}
            </ul>
          )}
        </div>
        {current && (
          <Detail
            entry={current}
            tab={tab}
            setTab={setTab}
            busy={busy}
            run={run}
            evaluating={evaluating === currentKey}
            evaluationError={evaluationError}
            note={note}
            setNote={setNote}
            confirmRemove={confirmRemove}
            setConfirmRemove={setConfirmRemove}
            catalogueRevision={catalogueRevision}
            fetchPage={fetchPage}
            onShow={props.onShow}
            onExport={props.onExport}
            onToggle={() => void toggle(current)}
            onRemove={() => void remove(current)}
            onNewVersion={openDialog}
            onCatalogue={() => catalogueInstalled(current)}
          />
        )}
      </div>
      <AddProgramDialog
        open={dialogOpen}
        run={run}
        busy={props.busy}
        pending={pending}
        error={error}
        setPending={setPending}
        setError={setError}
        clearFeedback={() => setFeedback('')}
        onClose={() => setDialogOpen(false)}
        onInstalled={installed}
      />
    </section>
  );
}

function Switch({
  entry,
  busy,
  label,
  title,
  onToggle,
}: {
  entry: ProgramEntry;
  busy: boolean;
  label: string;
  title: string;
  onToggle: () => void;
}) {
  return (
    <input
      type="checkbox"
      role="switch"
      className="program-switch"
      title={title}
      aria-label={label}
      checked={entry.active}
      disabled={busy || !entry.signed}
      onChange={onToggle}
      onClick={(event) => event.stopPropagation()}
    />
  );
}

function LibraryRow({
  entry,
  selected,
  evaluating,
  busy,
  onSelect,
  onToggle,
}: {
  entry: ProgramEntry;
  selected: boolean;
  evaluating: boolean;
  busy: boolean;
  onSelect: () => void;
  onToggle: () => void;
}) {
  const rules = entry.rules;
  const state = rowState(entry, evaluating);
  const result = entry.last_result;
  const kind = rules.reference_program || rules.field?.label || translate('Dyplom');
  const note = creditNote(rules, result);
  const score = result?.evaluation?.score ?? 0;
  const target = result?.target ?? 0;
  return (
    <li className={`program-row${selected ? ' selected' : ''}`} data-key={programKey(entry)}>
      <button type="button" className="program-row-select" aria-pressed={selected} onClick={onSelect}>
        <ProgramIcon icon={rules.presentation?.icon} />
        <span className="program-row-text">
          <span className="program-name">{rules.name}</span>
          <small>
            {kind}
            {entry.station_callsign && ` · ${entry.station_callsign}`}
          </small>
          {/* A line of its own, kept when empty, so the row keeps its height as the state changes. */}
          <small className={`program-state ${state.tone}`}>{state.label ? translate(state.label) : '\u00a0'}</small>
        </span>
        <span className="program-score">
          {result ? (
            <>
              <span>
                {score} / {target}
              </span>
              <Progress value={score} max={target} label={translate('Postęp: {0}', { 0: rules.name })} />
            </>
          ) : (
            '—'
          )}
          {note && <small>{note}</small>}
        </span>
      </button>
      <Switch
        entry={entry}
        busy={busy}
        title={translate('Pola programu w Dzienniku')}
        label={translate('Włącz program {0}', { 0: rules.name })}
        onToggle={onToggle}
      />
    </li>
  );
}

interface DetailProps {
  entry: ProgramEntry;
  tab: Tab;
  setTab: (tab: Tab) => void;
  busy: boolean;
  run: Run;
  evaluating: boolean;
  evaluationError: string;
  note: UploadStatus | null;
  setNote: (note: UploadStatus | null) => void;
  confirmRemove: boolean;
  setConfirmRemove: (open: boolean) => void;
  catalogueRevision: number;
  fetchPage: FetchPage;
  onShow: (ids: string[], label: string) => void;
  onExport: () => void;
  onToggle: () => void;
  onRemove: () => void;
  onNewVersion: () => void;
  onCatalogue: () => void;
}

function Detail(props: DetailProps) {
  const { entry, tab } = props;
  const rules = entry.rules;
  const result = entry.last_result;
  const code = catalogueCode(rules);
  const tabs: Array<[Tab, string]> = [
    ['result', 'Wynik'],
    ['fields', 'Pola i katalog'],
    ['rules', 'Zasady i autor'],
  ];
  return (
    <article className="program-detail" aria-label={rules.name}>
      <header className="detail-head">
        <ProgramIcon icon={rules.presentation?.icon} />
        <div>
          <h2>{rules.name}</h2>
          <p className="hint">
            {roleLabel(rules.role)} {translate('· wersja')} {rules.version} · {entry.station_callsign || translate('cały dziennik')} ·{' '}
            {props.evaluating
              ? translate('przeliczanie…')
              : result?.calculated_at
                ? `${translate('Przeliczono:')} ${calculatedText(result.calculated_at)}`
                : translate('jeszcze nie przeliczono')}
          </p>
        </div>
        <div className="detail-actions">
          {code && (
            <CatalogueUploadButton
              run={props.run}
              busy={props.busy}
              label={translate(result?.completion ? 'Wgraj katalog ponownie' : 'Wgraj katalog')}
              onStatus={props.setNote}
              onInstalled={props.onCatalogue}
            />
          )}
          <button
            type="button"
            className="icon-button"
            title={translate('Wgraj nową wersję programu')}
            aria-label={translate('Wgraj nową wersję programu')}
            disabled={props.busy}
            onClick={props.onNewVersion}
          >
            <Icon name="upload" />
          </button>
          <button
            type="button"
            className="icon-button"
            title={translate('Usuń program')}
            aria-label={translate('Usuń program')}
            disabled={props.busy}
            onClick={() => props.setConfirmRemove(!props.confirmRemove)}
          >
            <Icon name="trash" />
          </button>
          <label className="detail-switch">
            <Switch
              entry={entry}
              busy={props.busy}
              title={translate('Pola programu w Dzienniku')}
              label={translate('W Dzienniku: {0}', { 0: rules.name })}
              onToggle={props.onToggle}
            />
            <span aria-hidden="true">{translate('W Dzienniku')}</span>
          </label>
        </div>
      </header>
      {props.confirmRemove && (
        <div className="callout warning remove-confirm" role="alertdialog" aria-label={translate('Usunąć program i wynik?')}>
          <strong>{translate('Usunąć program i wynik?')}</strong>
          <p>{translate('Łączności oraz referencje zostaną zachowane.')}</p>
          <div className="route-actions">
            <button type="button" onClick={() => props.setConfirmRemove(false)}>
              {translate('Zachowaj program')}
            </button>
            <button type="button" className="danger" disabled={props.busy} onClick={props.onRemove}>
              {translate('Usuń program i wynik')}
            </button>
          </div>
        </div>
      )}
      {props.note && <p className={`callout ${props.note.bad ? 'error' : 'success'} catalogue-note`}>{props.note.text}</p>}
      <div role="tablist" className="tabs">
        {tabs.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => props.setTab(id)}>
            {translate(label)}
          </button>
        ))}
      </div>
      <div role="tabpanel" className="program-tab">
        {tab === 'result' && <ResultTab {...props} code={code} />}
        {tab === 'fields' && <FieldsTab {...props} code={code} />}
        {tab === 'rules' && <RulesTab entry={entry} />}
      </div>
    </article>
  );
}

function ResultTab(props: DetailProps & { code: string }) {
  const { entry, evaluating } = props;
  const result = entry.last_result;
  return (
    <>
      {props.evaluationError && !evaluating && entry.stale && (
        <p className="callout error">
          {translate('Nie udało się przeliczyć —')} {props.evaluationError}
        </p>
      )}
      {result ? (
        <ResultView
          result={result}
          fetchPage={props.fetchPage}
          onShow={props.onShow}
          aside={
            props.code && !result.completion ? (
              <p className="hint">
                {translate(
                  'Bez katalogu widać wynik, ale nie to, czego jeszcze brakuje. Wgraj go ikoną katalogu w prawym górnym rogu.',
                )}
              </p>
            ) : undefined
          }
        />
      ) : (
        <p className="hint">{translate(evaluating ? 'Przeliczanie wyniku…' : 'Wynik pojawi się po przeliczeniu.')}</p>
      )}
      {entry.stale && !evaluating && <p className="hint">{translate('Log lub definicja zmieniły się od przeliczenia.')}</p>}
    </>
  );
}

function FieldsTab(props: DetailProps & { code: string }) {
  const { entry } = props;
  const rules = entry.rules;
  const reference = rules.reference_program ? String(rules.reference_program) : '';
  const exports: Rules[] = Array.isArray(rules.exports) ? rules.exports : [];
  return (
    <>
      <section className="program-section">
        <h3>{translate('Pola w Dzienniku')}</h3>
        {reference || rules.logging || rules.field ? (
          <dl className="facts">
            {rules.field && (
              <>
                <dt>{translate('Przy łączności')}</dt>
                <dd>
                  {rules.field.label} <small>· ADIF {rules.field.adif}</small>
                </dd>
              </>
            )}
            {reference && (
              <>
                <dt>{translate('Przy łączności')}</dt>
                <dd>
                  {reference} {translate('korespondenta')}
                </dd>
                <dt>{translate('W ustawieniach stacji')}</dt>
                <dd>
                  {translate('Moja referencja')} {reference}
                </dd>
              </>
            )}
            {rules.logging && (
              <>
                <dt>{translate('Wymiana zawodów')}</dt>
                <dd>
                  {rules.logging.exchange_label || translate('Odebrana wymiana')} <small>· {rules.logging.contest_id}</small>
                </dd>
              </>
            )}
          </dl>
        ) : (
          <p className="hint">{translate('Program liczy się ze wspólnych danych łączności i nie dodaje własnych pól.')}</p>
        )}
        {reference && <p className="hint">{translate('Kilka kodów w jednym polu oddziel przecinkami.')}</p>}
        {!entry.active && (reference || rules.logging) && (
          <p className="hint">{translate('Pola pojawią się w Dzienniku po włączeniu programu na liście.')}</p>
        )}
      </section>
      {props.code && <CatalogueView code={props.code} revision={props.catalogueRevision} />}
      <section className="program-section">
        <h3>{translate('Eksport')}</h3>
        <button type="button" onClick={props.onExport}>
          {translate('Przejdź do eksportu')}
        </button>
        {exports.length > 0 ? (
          <ul>
            {exports.map((e) => (
              <li key={String(e.id)}>
                {e.name}{' '}
                <small>
                  {Array.isArray(e.required_fields) && e.required_fields.length
                    ? translate('Wymagane: {0}', { 0: e.required_fields.join(', ') })
                    : translate('Bez dodatkowych wymagań')}
                </small>
              </li>
            ))}
          </ul>
        ) : (
          <p className="hint">{translate('Brak osobnego profilu — ogólny eksport ADIF zawiera wszystkie dane łączności.')}</p>
        )}
      </section>
    </>
  );
}

function RulesTab({ entry }: { entry: ProgramEntry }) {
  const rules = entry.rules;
  const filter = rules.filter ?? {};
  const requirements = rules.requirements;
  const list = (items: unknown) => (Array.isArray(items) && items.length ? items.join(', ') : translate('Wszystkie'));
  return (
    <>
      {rules.presentation?.description && <p className="lead">{rules.presentation.description}</p>}
      <section className="program-section">
        <h3>{translate('Co się liczy')}</h3>
        <dl className="facts">
          <dt>{translate('Rola')}</dt>
          <dd>{roleLabel(rules.role)}</dd>
          {requirements &&
            (rules.role === 'activator' ? (
              <>
                <dt>{translate('Próg aktywacji')}</dt>
                <dd>{translate('{0} QSO jednego dnia (UTC)', { 0: requirements.minimum_score ?? 0 })}</dd>
              </>
            ) : (
              <>
                <dt>{translate('Próg')}</dt>
                <dd>
                  {requirements.minimum_score ?? 0} {unitOf(rules)}
                </dd>
              </>
            ))}
          <dt>{translate('Pasma')}</dt>
          <dd>{list(filter.bands)}</dd>
          <dt>{translate('Emisje')}</dt>
          <dd>{list(filter.modes)}</dd>
          <dt>{translate('Okres')}</dt>
          <dd>{periodText(filter)}</dd>
          <dt>{translate('Potwierdzenie')}</dt>
          <dd>{translate(filter.confirmed_only ? 'Wymagane' : 'Niewymagane')}</dd>
        </dl>
      </section>
      <section className="program-section">
        <h3>{translate('Autor definicji')}</h3>
        <AuthorFacts entry={entry} />
      </section>
      <AuthorNotes rules={rules} />
    </>
  );
}
