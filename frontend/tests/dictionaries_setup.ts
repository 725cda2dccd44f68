// The page registers every dictionary before its first paint (boot.tsx); the tests find the
// language module as the screens do then. A test that loads fresh modules (vi.resetModules)
// registers them again with freshDictionaries (tests/language_support.ts).
import { registerDictionaries } from '../src/frame/dictionaries';

registerDictionaries();
