// OmniVoice's language list as the model publishes it: one line per language,
// ranked by hours of training speech (descending). Fields: rank, language name,
// OmniVoice language code, ISO 639-3 code, hours; the two trailing fields are
// always empty. Fields are never quoted.
//
// Only the rows below are on hand here. The model's full list has 646 rows;
// further rows are added as lines of this text, in rank order, and everything
// derived from the table (codes, option lists, tiers, the language browser)
// picks them up without code changes.
export const omniVoiceLanguagesCsv = `#,Language,OmniVoice ID,ISO 639-3,Duration (h),,
1,English,en,eng,206061.1,,
2,Chinese,zh,cmn,111343.3,,
3,Japanese,ja,jpn,36914.4,,
4,Spanish,es,spa,27559.74,,
5,French,fr,fra,23675.32,,
6,German,de,deu,21927.13,,
7,Russian,ru,rus,20338.5,,
8,Portuguese,pt,por,16855.05,,
9,Cantonese,yue,yue,13302.38,,
10,Thai,th,tha,10499.77,,
646,Macedo-Romanian,rup,rup,0.02,,
`;
