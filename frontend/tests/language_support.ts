// After vi.resetModules the next import makes a new language module, with no dictionary in it:
// this registers them into it, as the page's boot does before anything is drawn.
export async function freshDictionaries(): Promise<void> {
  (await import('../src/frame/dictionaries')).registerDictionaries();
}
