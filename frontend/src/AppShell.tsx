import { Suspense, useRef, useState, type ReactNode } from 'react';
import type { ExclusiveCommand, RequestOf } from './api';
import { inDesktop, sendBeside, setLanguage } from './bridge';
import { AboutBox } from './frame/AboutBox';
import { LogWorkspace, ReturnBanner } from './frame/LogWorkspace';
import { ModalHost, useModalHost } from './frame/ModalHost';
import { DevicesPage, ExportPackagesPage, OperatingScreen, ProgramsScreen, SettingsPage, WelcomeScreen } from './frame/screens';
import { LOG_SECTIONS, SECTION_TEXT } from './frame/sections';
import { TopBar } from './frame/TopBar';
import { busyText } from './frame/busyText';
import { useExclusiveRun, usePageMessages } from './frame/useExclusiveRun';
import { useFirstSnapshot } from './frame/useFirstSnapshot';
import { OpeningProgress, useOpeningProgress } from './frame/OpeningProgress';
import { useNavigation } from './frame/useNavigation';
import { useSnapshotFeed } from './frame/useSnapshotFeed';
import { useSync } from './frame/useSync';
import { chooseLanguage, formatNumber, translate, useLanguage, type LanguageCode } from './language';
import { InterruptedImport } from './import-export/InterruptedImport';
import { OtherLogbooksList } from './logbooks/LogbookMenu';
import { ScreenErrorBoundary } from './shared';
import { GateContext } from './kit/gate';
import { createValueStore } from './operating/entryStore';

// The root of the interface: it joins the snapshot feed, the exclusive gate, synchronisation,
// what starts with the first snapshot and navigation, and lays out the top bar and the section.
export function AppShell() {
  const messages = usePageMessages();
  const { error, setError, success, setSuccess } = messages;
  const feed = useSnapshotFeed(setError);
  const { snapshot, version } = feed;
  const opening = useOpeningProgress(!snapshot);
  const run = useExclusiveRun(feed, messages);
  const { busy, runExclusive, runSilent, runQuiet } = run;
  const sync = useSync(feed, run, messages);
  const { syncing, syncNow, disconnected, hasCollection } = sync;
  const start = useFirstSnapshot(feed, run, syncing, disconnected);
  const { update, otherLogbooks, stalledLogbooks } = start;
  // A message speaks of the screen it was raised on: another screen starts without it (save
  // where the log could not be read at all, whose message says how to try again).
  const nav = useNavigation(() => {
    setSuccess('');
    if (snapshot) setError('');
  });
  const { section, navigate, recordEditor } = nav;
  const modals = useModalHost();
  // Whether the entry holds anything typed, followed by the logbook menu alone: as the frame's
  // state, a call's first key and its erasing drew the whole frame again.
  const [operatingDirty] = useState(() => createValueStore(false));
  const [aboutOpen, setAboutOpen] = useState(false);
  // A new language draws the whole frame again from here, the screens keeping what they hold.
  useLanguage();
  const [languageBusy, setLanguageBusy] = useState(false);
  const languageChanges = useRef(0);

  // The page shows the new language at once; meanwhile the backend is told, so that its own
  // messages follow, and the snapshot is read again for the texts it wrote in the old one.
  const changeLanguage = (code: LanguageCode) => {
    const mine = ++languageChanges.current;
    setLanguageBusy(true);
    chooseLanguage(code);
    const told = inDesktop() ? setLanguage(code === 'en').then(() => feed.refreshSnapshot()) : Promise.resolve();
    void told
      .catch(() => {})
      .finally(() => {
        if (mine === languageChanges.current && feed.alive.current) setLanguageBusy(false);
      });
  };
  const busyNote = run.busyWith ? busyText(run.busyWith) : languageBusy ? busyText('set_language') : '';

  const counts = snapshot?.counts ?? { active: 0, conflicts: 0, trash: 0 };
  const unsaved = recordEditor !== null;

  // A computer set up to join a log, or a log recovered from a kit, goes on to its devices.
  const joinedSetup = () => {
    nav.setSection('devices');
    nav.setSelected(null);
    nav.setRecordEditor(null);
  };
  // After the keyring refused an operation (its banner still shown), the operation again, so the
  // keyring asks again: set up after all, the program goes on as after the first try; refused
  // once more, the banner says so again. After any other failure the state read anew.
  const checkAgain = () => {
    const again = run.refused && run.refused.text === error ? run.refused.request : null;
    if (again) {
      runExclusive(again).then(
        () => {
          if ((again.command === 'init' && again.join_device) || again.command === 'restore_recovery') joinedSetup();
        },
        () => {},
      );
      return;
    }
    setError('');
    feed.readShowingErrors();
  };

  const text = SECTION_TEXT[section];
  const heading: ReactNode = (
    <div className={snapshot?.device === null ? 'page-heading untitled' : 'page-heading'}>
      {snapshot?.device !== null && (
        <div className="page-title-row">
          <h1>{translate(text.name)}</h1>
          {/* Its room kept from the start, so the profiles beside it stay as the count grows. */}
          {section === 'operating' && <span className="title-count">{counts.active > 0 ? `${formatNumber(counts.active)} QSO` : ''}</span>}
        </div>
      )}
      {text.description && <p className="muted">{translate(text.description)}</p>}
      {(error || success) && (
        <div className="page-message-slot">
          {error && (
            <div className="page-message error" role="alert">
              <span>{error}</span>
              <button type="button" className="quiet" onClick={checkAgain}>
                {translate('Sprawdź ponownie')}
              </button>
              <button
                type="button"
                className="quiet"
                aria-label={translate('Zamknij komunikat o błędzie')}
                onClick={() => setError('')}
              >
                ×
              </button>
            </div>
          )}
          {success && (
            <div className="page-message success" role="status">
              <span>{success}</span>
              <button type="button" className="quiet" aria-label={translate('Zamknij komunikat')} onClick={() => setSuccess('')}>
                ×
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  );

  const loading = <p className="empty">{translate('Wczytywanie…')}</p>;
  const logLayout = LOG_SECTIONS.includes(section) && snapshot?.collection && (
    <LogWorkspace
      snapshot={snapshot}
      collection={snapshot.collection.collection}
      nav={nav}
      run={run}
      messages={messages}
      modals={modals}
      version={version}
      busy={busy || disconnected}
    />
  );

  return (
    <GateContext.Provider value={runExclusive}>
      <div className="app-shell">
        <TopBar
          snapshot={snapshot}
          section={section}
          navigate={navigate}
          busy={busy || disconnected}
          busyNote={busyNote && translate(busyNote)}
          run={<C extends ExclusiveCommand>(request: RequestOf<C>) => runExclusive(request)}
          unsaved={unsaved}
          entryUnsaved={operatingDirty}
          update={update}
          onAbout={() => setAboutOpen(true)}
          onLanguage={changeLanguage}
          sync={{
            peers: sync.peers,
            preferences: sync.syncPreferences,
            syncing,
            disconnected,
            canSync: hasCollection && !busy,
            onSync: () => void syncNow(),
            onRoutes: (lan, internet) => void runExclusive({ command: 'network', lan, internet }).catch(() => {}),
            onAutomatic: (enabled) =>
              void runExclusive({
                command: 'set_sync_preferences',
                preferences: { ...sync.syncPreferences, enabled },
              }).catch(() => {}),
            onDevices: () => navigate('devices'),
            onSettings: () => navigate('settings'),
          }}
        />
        <div className="workspace" ref={nav.workspace}>
          <main>
            {stalledLogbooks.map((b) => (
              <div key={b.id} className="page-message error" role="alert" data-background-error={b.id}>
                <span>{`${b.name ?? b.id}: ${b.background_error}`}</span>
              </div>
            ))}
            <ScreenErrorBoundary reset={section}>
              {section === 'log' && counts.conflicts > 0 && (
                <button type="button" className="conflict-banner" onClick={() => navigate('conflicts')}>
                  {counts.conflicts === 1
                    ? translate('1 wpis wymaga wyboru wersji')
                    : translate('{0} wpisy wymagają wyboru wersji', { 0: formatNumber(counts.conflicts) })}
                </button>
              )}
              {!(section === 'operating' && hasCollection) && section !== 'programs' && heading}
              {section === 'programs' && (
                <>
                  {error && (
                    <div className="message error" role="alert">
                      <strong>{translate('Nie udało się wykonać operacji')}</strong>
                      <p>{error}</p>
                      <button type="button" className="quiet" onClick={checkAgain}>
                        {translate('Sprawdź ponownie')}
                      </button>
                    </div>
                  )}
                  {success && (
                    <div className="message success" role="status">
                      {success}
                    </div>
                  )}
                </>
              )}
              {aboutOpen && <AboutBox update={update} onClose={() => setAboutOpen(false)} />}
              {!snapshot && !error && <OpeningProgress step={opening} />}
              {snapshot && !snapshot.collection && otherLogbooks.length > 0 && (
                <OtherLogbooksList logbooks={otherLogbooks} busy={busy} />
              )}
              <Suspense fallback={loading}>
                {snapshot && !snapshot.device && (
                  <WelcomeScreen
                    busy={busy}
                    run={<C extends ExclusiveCommand>(request: RequestOf<C>) => runExclusive(request)}
                    another={otherLogbooks.length > 0}
                    onJoinedSetup={joinedSetup}
                  />
                )}
                {snapshot?.device && !snapshot.collection && section !== 'devices' && (
                  <section className="panel empty">
                    <h2>{translate('Połącz to urządzenie ze swoim logiem')}</h2>
                    <p>{translate('Otwórz zakładkę Urządzenia, wybierz komputer z dziennikiem i wpisz jego kod parowania.')}</p>
                    <button type="button" className="primary" onClick={() => navigate('devices')}>
                      {translate('Przejdź do parowania')}
                    </button>
                  </section>
                )}
                {snapshot?.collection && (
                  <OperatingScreen
                    visible={section === 'operating'}
                    operating={snapshot.operating ?? {}}
                    presets={snapshot.presets ?? []}
                    activity={snapshot.active_activity ?? null}
                    lookup={snapshot.lookup ?? null}
                    programs={snapshot.programs ?? []}
                    rig={snapshot.rig}
                    listener={snapshot.listener}
                    wsjtxError={snapshot.wsjtx?.status?.error ?? null}
                    wsjtxWaiting={snapshot.wsjtx?.status?.waiting ?? 0}
                    busy={busy || disconnected}
                    run={runSilent}
                    quiet={runQuiet}
                    heading={heading}
                    notice={
                      // Where the program opens, too: told only above the log, it went unseen until the log was opened.
                      section === 'operating' ? <InterruptedImport note={snapshot.import_note} /> : null
                    }
                    version={version}
                    onDirty={operatingDirty.set}
                    onLogged={() => nav.setSelected(null)}
                    onOpen={(id, call, search) => {
                      nav.setSection('log');
                      nav.setSelected(id);
                      nav.setCameFrom({ call, search });
                    }}
                    onShow={(ids, label, call) => {
                      nav.setTableFocus({ ids, label });
                      nav.setSection('log');
                      nav.setCameFrom({ call });
                    }}
                    onJournal={() => navigate('log')}
                    onProgram={(program) => {
                      nav.setProgramsStart(program);
                      navigate('programs');
                    }}
                  >
                    <ReturnBanner nav={nav} />
                    {logLayout}
                  </OperatingScreen>
                )}
                {section === 'devices' && snapshot?.device && (
                  <DevicesPage
                    data={snapshot}
                    busy={busy || syncing}
                    run={runExclusive}
                    sync={() => void syncNow()}
                    onSettings={() => navigate('settings')}
                  />
                )}
                {section === 'programs' && snapshot?.collection && (
                  <ProgramsScreen
                    busy={busy || disconnected}
                    run={runSilent}
                    quiet={sendBeside}
                    initial={nav.programsStart}
                    version={version}
                    onExport={() => navigate('export')}
                    onShow={(ids, label) => {
                      nav.setTableFocus({ ids, label });
                      navigate('log');
                    }}
                  />
                )}
                {section === 'export' && snapshot?.collection && (
                  <ExportPackagesPage
                    programs={snapshot.programs ?? []}
                    presets={snapshot.presets ?? []}
                    busy={busy || disconnected}
                    run={runSilent}
                  />
                )}
                {section === 'settings' && snapshot && (
                  <SettingsPage
                    data={snapshot}
                    disconnected={disconnected}
                    busy={busy}
                    syncing={syncing}
                    run={runExclusive}
                    runLocal={runSilent}
                    update={update}
                    setUpdateCheck={start.setUpdateCheck}
                    checkNow={start.checkNow}
                  />
                )}
                <ModalHost
                  modals={modals}
                  snapshot={snapshot}
                  run={runSilent}
                  busyRef={run.busyRef}
                  onConfirmationsClosed={feed.bumpVersion}
                  onSettings={() => navigate('settings')}
                />
              </Suspense>
            </ScreenErrorBoundary>
          </main>
        </div>
      </div>
    </GateContext.Provider>
  );
}
